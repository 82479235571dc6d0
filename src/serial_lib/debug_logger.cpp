#include "debug_logger.h"
