#include "console/text_entry.h"
