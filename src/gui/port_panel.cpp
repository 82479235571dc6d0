#include "port_panel.h"
