#include "serial_pair.h"
