#include "console/screen_render.h"
