// The code page is a library of its own, below the console and the file
// service alike; this keeps the console's includes of it working.
#pragma once

#include "codepage/cp437.h"
