#include "console/text_screen.h"
