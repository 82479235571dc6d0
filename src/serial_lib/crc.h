#pragma once

// The two checksums of the link's wire formats, table-driven.

#include <QByteArrayView>

#include <cstdint>

// CRC-8/SMBUS: poly 0x07, init 0x00, no reflection, no final XOR.
std::uint8_t crc8(QByteArrayView data);

// CRC-16/IBM-3740 (CCITT-FALSE): poly 0x1021, init 0xFFFF, no reflection, no final XOR.
std::uint16_t crc16(QByteArrayView data);
