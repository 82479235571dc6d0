#include "pty_bridge.h"
