#include "crc.h"

#include <array>

namespace {

// Slicing by eight: table k holds what one byte contributes to the register
// when k zero bytes follow it, so eight bytes cost eight independent lookups
// instead of a chain of eight dependent ones. Every entry comes from the
// bitwise register update itself, so the fast path cannot drift from it.
constexpr int SLICES = 8;

template <typename Reg, Reg POLY> constexpr Reg shift_in_byte(Reg reg) {
    constexpr Reg top_bit = Reg(1) << (sizeof(Reg) * 8 - 1);
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & top_bit) ? static_cast<Reg>((reg << 1) ^ POLY) : static_cast<Reg>(reg << 1);
    return reg;
}

template <typename Reg, Reg POLY>
constexpr std::array<std::array<Reg, 256>, SLICES> make_crc_tables() {
    constexpr int top_shift = sizeof(Reg) * 8 - 8;
    std::array<std::array<Reg, 256>, SLICES> tables{};
    for (int byte = 0; byte < 256; ++byte)
        tables[0][byte] = shift_in_byte<Reg, POLY>(static_cast<Reg>(byte << top_shift));
    for (int k = 1; k < SLICES; ++k) {
        for (int byte = 0; byte < 256; ++byte) {
            const Reg prev = tables[k - 1][byte];
            tables[k][byte] =
                static_cast<Reg>(static_cast<Reg>(prev << 8) ^ tables[0][prev >> top_shift]);
        }
    }
    return tables;
}

constexpr auto CRC8_TABLES = make_crc_tables<std::uint8_t, 0x07>();
constexpr auto CRC16_TABLES = make_crc_tables<std::uint16_t, 0x1021>();

constexpr std::uint16_t CRC16_POLY = 0x1021;
constexpr std::uint16_t CRC16_INIT = 0xFFFF;

// The register is a polynomial of degree below 16 (bit 15 is x^15), and the
// register update is linear: from `before`, bytes m leave
//   after = crc(m from 0) + before * x^(8 |m|)   (mod the generator),
// and crc16(m) = crc(m from 0) + 0xFFFF * x^(8 |m|). Hence the stretch formula.
std::uint16_t times_x(std::uint16_t reg) {
    return (reg & 0x8000) ? static_cast<std::uint16_t>((reg << 1) ^ CRC16_POLY)
                          : static_cast<std::uint16_t>(reg << 1);
}

std::uint16_t multiply_mod(std::uint16_t a, std::uint16_t b) {
    std::uint16_t product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product = times_x(product);
        if ((b >> bit) & 1)
            product ^= a;
    }
    return product;
}

std::uint16_t times_x8(std::uint16_t reg) {
    return static_cast<std::uint16_t>((reg << 8) ^ CRC16_TABLES[0][reg >> 8]);
}

// x^(8 n) mod the generator: from a table up to the longest file packet, beyond
// it by squaring.
std::uint16_t x8_power(qsizetype n) {
    constexpr qsizetype TABLED = 8192;
    static const std::array<std::uint16_t, TABLED> table = [] {
        std::array<std::uint16_t, TABLED> powers{};
        powers[0] = 1;
        for (qsizetype i = 1; i < TABLED; ++i)
            powers[std::size_t(i)] = times_x8(powers[std::size_t(i - 1)]);
        return powers;
    }();
    if (n < TABLED)
        return table[std::size_t(n)];
    std::uint16_t result = 1;
    std::uint16_t square = table[1];
    for (; n > 0; n >>= 1) {
        if (n & 1)
            result = multiply_mod(result, square);
        square = multiply_mod(square, square);
    }
    return result;
}

} // namespace

std::uint8_t crc8(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    qsizetype left = data.size();
    std::uint8_t reg = 0x00;
    for (; left >= SLICES; left -= SLICES, bytes += SLICES) {
        reg = CRC8_TABLES[7][bytes[0] ^ reg] ^ CRC8_TABLES[6][bytes[1]] ^ CRC8_TABLES[5][bytes[2]] ^
              CRC8_TABLES[4][bytes[3]] ^ CRC8_TABLES[3][bytes[4]] ^ CRC8_TABLES[2][bytes[5]] ^
              CRC8_TABLES[1][bytes[6]] ^ CRC8_TABLES[0][bytes[7]];
    }
    for (; left > 0; --left, ++bytes)
        reg = CRC8_TABLES[0][reg ^ *bytes];
    return reg;
}

std::uint16_t crc16(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    qsizetype left = data.size();
    std::uint16_t reg = 0xFFFF;
    for (; left >= SLICES; left -= SLICES, bytes += SLICES) {
        reg = CRC16_TABLES[7][bytes[0] ^ (reg >> 8)] ^ CRC16_TABLES[6][bytes[1] ^ (reg & 0xFF)] ^
              CRC16_TABLES[5][bytes[2]] ^ CRC16_TABLES[4][bytes[3]] ^ CRC16_TABLES[3][bytes[4]] ^
              CRC16_TABLES[2][bytes[5]] ^ CRC16_TABLES[1][bytes[6]] ^ CRC16_TABLES[0][bytes[7]];
    }
    for (; left > 0; --left, ++bytes)
        reg = static_cast<std::uint16_t>((reg << 8) ^ CRC16_TABLES[0][(reg >> 8) ^ *bytes]);
    return reg;
}

void crc16_registers(std::uint16_t reg, QByteArrayView data, std::uint16_t* out) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (qsizetype i = 0; i < data.size(); ++i) {
        reg = static_cast<std::uint16_t>((reg << 8) ^ CRC16_TABLES[0][(reg >> 8) ^ bytes[i]]);
        out[i] = reg;
    }
}

std::uint16_t crc16_of_stretch(std::uint16_t before, std::uint16_t after, qsizetype length) {
    return after ^ multiply_mod(static_cast<std::uint16_t>(before ^ CRC16_INIT), x8_power(length));
}
