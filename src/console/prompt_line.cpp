#include "console/prompt_line.h"
