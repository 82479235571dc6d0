#include "pty_pair.h"
