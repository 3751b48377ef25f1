#include "files/file_service.h"
