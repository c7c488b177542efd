// library.cc: reading the slot record table, addressing pictures and records, moving one picture.
#include "picmove/library.h"

#include "base/byte_order.h"
#include "base/error.h"
#include "files/binfile.h"

namespace {

// (number - 1) * stride + base with the product's low 32 bits kept, done unsigned so the wrap is defined.
int32_t strided_position(int32_t number, uint32_t stride, uint32_t base) {
  const uint32_t n = static_cast<uint32_t>(number) - 1u;
  return static_cast<int32_t>(n * stride + base);
}

int32_t read_int32_at(int handle, int32_t position, source_place where) {
  unsigned char b[4];
  bin_read_at(handle, position, b, 4, where);
  return load_le32(b);
}

}  // namespace

slot_record_table read_slot_record_table(int library_handle, source_place where) {
  slot_record_table table{};
  for (int s = 1; s <= slot_count; ++s) {
    table[s].first_record = read_int32_at(library_handle, 8 * (s - 1) + 1, where);
    table[s].second_record = read_int32_at(library_handle, 8 * (s - 1) + 5, where);
  }
  return table;
}

int32_t library_picture_position(int16_t race, int which) {
  const auto first = static_cast<uint32_t>(library_pictures_start);
  return strided_position(race, race_block_size, which == first_picture ? first : first + record_size);
}

int32_t resource_record_position(int32_t record) { return strided_position(record, record_size, 1u); }

int64_t library_picture_end(int16_t race, int which) {
  return static_cast<int64_t>(library_picture_position(race, which)) + picture_size - 1;
}

bool resource_record_has_position(int32_t record) { return record >= 1 && record <= highest_record_number; }

int read_library_picture(int library_handle, int16_t race, int which, picture_buffer& buffer,
                         source_place where) {
  return bin_read_at(library_handle, library_picture_position(race, which), buffer.bytes, picture_size,
                     where);
}

namespace {

// The position of record n's first byte; "Bad record number" for a record below 1 or one whose position
// would wrap around, which could land on a valid byte far from any record.
int32_t checked_record_position(int32_t record, source_place where) {
  if (!resource_record_has_position(record)) raise_error(err_bad_record_number, where);
  return resource_record_position(record);
}

}  // namespace

void reserve_resource_picture(int resource_handle, int32_t record, source_place where) {
  bin_reserve_at(resource_handle, checked_record_position(record, where), picture_size, where);
}

int read_resource_picture(int resource_handle, int32_t record, picture_buffer& buffer, source_place where) {
  return bin_read_at(resource_handle, checked_record_position(record, where), buffer.bytes, picture_size,
                     where);
}

void write_resource_picture(int resource_handle, int32_t record, const picture_buffer& buffer,
                            source_place where) {
  bin_write_at(resource_handle, checked_record_position(record, where), buffer.bytes, picture_size, where);
}
