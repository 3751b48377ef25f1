#include "jobs/cipher_jobs.h"
