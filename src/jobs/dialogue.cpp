#include "jobs/dialogue.h"
