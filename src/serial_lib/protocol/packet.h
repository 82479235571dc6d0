#pragma once

// The two wire formats of the link: fixed-size test packets with a CRC-8 and
// variable-length file packets with a CRC-16, each with a stream parser.

#include "crc.h"
#include "file_packet.h"
#include "test_packet.h"
