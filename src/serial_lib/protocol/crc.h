#pragma once

// The two checksums of the link's wire formats, table-driven.

#include <QByteArrayView>

#include <cstdint>

// CRC-8/SMBUS: poly 0x07, init 0x00, no reflection, no final XOR.
std::uint8_t crc8(QByteArrayView data);

// CRC-16/IBM-3740 (CCITT-FALSE): poly 0x1021, init 0xFFFF, no reflection, no final XOR.
std::uint16_t crc16(QByteArrayView data);

// For checking many overlapping stretches of one stream while reading each byte
// once: the CRC-16 register after every byte, and the CRC-16 of any stretch told
// from the registers on either side of it.

// Writes to out[i] the register after data[0..i], starting from `reg`.
void crc16_registers(std::uint16_t reg, QByteArrayView data, std::uint16_t* out);

// crc16 of the `length` bytes that took the register from `before` to `after`.
std::uint16_t crc16_of_stretch(std::uint16_t before, std::uint16_t after, qsizetype length);
