#pragma once

// The link library: packet formats, the serial endpoint, the file transfer
// engine and the debug event log. No window code lives here.

#include "air_presets.h"
#include "blocking_queue.h"
#include "debug_logger.h"
#include "emulated_link.h"
#include "file_transfer.h"
#include "file_transfer_run.h"
#include "lora_airtime.h"
#include "loss_pattern.h"
#include "packet.h"
#include "port_lookup.h"
#include "received_file.h"
#include "run_json.h"
#include "run_report.h"
#include "serial_pair.h"
