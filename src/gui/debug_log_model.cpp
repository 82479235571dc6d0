#include "debug_log_model.h"
