#include "cipher/encrypted_file.h"
