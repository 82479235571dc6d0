#include "file_transfer.h"
