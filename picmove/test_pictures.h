// test_pictures.h: small picture libraries and resource files for the picmove tests, with every picture and
// every resource byte recognisable.
#pragma once
#include <cstdint>
#include <string>

#include "base/byte_order.h"
#include "picmove/library.h"
#include "testing/test_support.h"

inline constexpr int library_header_size = 99;
inline constexpr size_t full_library_size = library_header_size + 22 * record_size;

// Byte i of race r's picture w in the test libraries.
inline char picture_byte(int race, int which, int i) {
  return static_cast<char>((race * 41 + which * 97 + i * 3 + i / 251) & 0xFF);
}

inline std::string picture_bytes(int race, int which) {
  std::string p(picture_size, '\0');
  for (int i = 0; i < picture_size; ++i) p[i] = picture_byte(race, which, i);
  return p;
}

inline void put_le32(std::string& bytes, size_t offset, int32_t value) {
  store_le32(reinterpret_cast<unsigned char*>(bytes.data() + offset), value);
}

// A full library: the slot record table, junk in the 11 unread bytes and in every record's tail.
inline std::string library_bytes(const slot_record_table& table) {
  std::string bytes(full_library_size, static_cast<char>(0xEE));
  for (int s = 1; s <= slot_count; ++s) {
    put_le32(bytes, 8 * static_cast<size_t>(s - 1), table[s].first_record);
    put_le32(bytes, 8 * static_cast<size_t>(s - 1) + 4, table[s].second_record);
  }
  for (int r = 1; r <= race_count; ++r)
    for (int w = 1; w <= 2; ++w)
      bytes.replace(static_cast<size_t>(library_picture_position(static_cast<int16_t>(r), w) - 1),
                    picture_size, picture_bytes(r, w));
  return bytes;
}

// Slot s sends its pictures to records 2s - 1 and 2s.
inline slot_record_table paired_table() {
  slot_record_table t{};
  for (int s = 1; s <= slot_count; ++s) t[s] = {2 * s - 1, 2 * s};
  return t;
}

// A resource file of `records` records whose bytes differ from every picture's.
inline std::string resource_bytes(int records) {
  std::string bytes(static_cast<size_t>(records) * record_size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

// `bytes` with race r's picture w over the first 5330 bytes of record n.
inline void install_picture(std::string& bytes, int32_t record, int race, int which) {
  const size_t offset = static_cast<size_t>(record - 1) * record_size;
  if (bytes.size() < offset + picture_size) bytes.resize(offset + picture_size, '\0');
  bytes.replace(offset, picture_size, picture_bytes(race, which));
}
