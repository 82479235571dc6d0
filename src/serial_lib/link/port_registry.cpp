#include "port_registry.h"

std::atomic<bool> exit_wait_registered{false};

void wait_for_io_threads_at_exit() {
    PortRegistry::instance().wait_for_threads(CALLBACK_WAIT);
    exit_wait_registered = false;
}
