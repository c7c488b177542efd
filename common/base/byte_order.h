// byte_order.h: the little-endian two's-complement integers in which every file of the system stores
// numbers, whatever the machine's own order.
#pragma once
#include <cstdint>

// The 16-bit value stored in b[0..1].
inline int16_t load_le16(const unsigned char* b) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}

// The 32-bit value stored in b[0..3].
inline int32_t load_le32(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Stores `value` into b[0..1].
inline void store_le16(unsigned char* b, int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  b[0] = static_cast<unsigned char>(v & 0xFF);
  b[1] = static_cast<unsigned char>(v >> 8);
}

// Stores `value` into b[0..3].
inline void store_le32(unsigned char* b, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
