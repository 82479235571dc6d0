#pragma once

// The bench's core, all of it: packet formats, the serial endpoint, the run
// engines and their findings, the analysis and the reports. No window code
// lives here; see the rooms under this folder.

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
