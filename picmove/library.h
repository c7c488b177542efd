// library.h: the byte layout of the picture library PATCH.PLN and the resource file RESOURCE.PLN, the
// position arithmetic that addresses them, and the reads and writes of single pictures.
#pragma once
#include <cstdint>

#include "base/error.h"
#include "game/slots.h"

inline constexpr int picture_size = 5330;      // bytes of one picture, read and written whole
inline constexpr int record_size = 5537;       // bytes of one resource record and of one library record
inline constexpr int race_block_size = 11074;  // bytes of one race's two library records
// The library position of race 1's first picture; the bytes before it hold the slot record table.
inline constexpr int32_t library_pictures_start = 100;

// Record numbers whose record start fits in a signed 32-bit position; outside them the position wraps.
inline constexpr int32_t highest_record_number = 387843;
inline constexpr int32_t lowest_record_number = -387841;

// Which of a race's two pictures.
inline constexpr int first_picture = 1;
inline constexpr int second_picture = 2;

// The resource records that receive a slot's two pictures.
struct slot_record_pair {
  int32_t first_record;
  int32_t second_record;
};

// The library's slot record table: one pair per player slot; slot s (1..11) is pairs[s - 1].
struct slot_record_table {
  slot_record_pair pairs[slot_count];
  slot_record_pair& operator[](int slot) { return pairs[slot - 1]; }
  const slot_record_pair& operator[](int slot) const { return pairs[slot - 1]; }
};

// The buffer one picture travels through.
struct picture_buffer {
  unsigned char bytes[picture_size];
};

// Reads all 11 entries from the start of the library (22 reads of 4 bytes); missing bytes read as 0.
slot_record_table read_slot_record_table(int library_handle, source_place where = source_place::current());

// The 1-based library position of race r's picture `which`: (r - 1) * 11074 + 100, or + 5637 for the second.
int32_t library_picture_position(int16_t race, int which);
// The 1-based position of resource record n: (n - 1) * 5537 + 1, in 32-bit arithmetic that wraps.
int32_t resource_record_position(int32_t record);

// The length a library needs to hold all of race r's picture `which`: the position of its last byte.
int64_t library_picture_end(int16_t race, int which);
// True when record n's start fits a 1-based 32-bit position: records 1 to highest_record_number.
bool resource_record_has_position(int32_t record);

// Reads race r's picture `which` (first 5330 bytes of its library record) into the buffer; returns how many
// of its bytes the library held when it was read (the rest read as 0).
int read_library_picture(int library_handle, int16_t race, int which, picture_buffer& buffer,
                         source_place where = source_place::current());
// Before the first write to resource record n: raises what bin_reserve_at raises for its first 5330 bytes
// (the file cannot be written, the disk is full), and "Bad record number" as write_resource_picture does.
void reserve_resource_picture(int resource_handle, int32_t record,
                              source_place where = source_place::current());
// Reads the first 5330 bytes of resource record n into the buffer; returns how many of them the file held
// (the rest read as 0).
int read_resource_picture(int resource_handle, int32_t record, picture_buffer& buffer,
                          source_place where = source_place::current());
// Writes the buffer over the first 5330 bytes of resource record n. Raises "Bad record number" for a record
// whose position is below 1, including every record number whose position would wrap around.
void write_resource_picture(int resource_handle, int32_t record, const picture_buffer& buffer,
                            source_place where = source_place::current());
