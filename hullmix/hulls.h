// hulls.h: the built-in hull lists of the 11 races and the writer of the ship-list file TRUEHULL.NEW.
#pragma once
#include <cstdint>

#include "game/slots.h"

inline constexpr int hull_list_size = 20;       // hull numbers per list, padded with 0
inline constexpr int ship_list_row_bytes = 40;  // one list of the ship-list file
inline constexpr int ship_list_bytes = 440;     // the whole ship-list file

// The hull lists: row r - 1 is the list of race r, column s - 1 its hull at list position s.
struct hull_lists {
  int16_t hulls[race_count][hull_list_size];
};

// The 220 built-in hull numbers in row order: the list of race 1, then race 2, and so on.
extern const int16_t built_in_hulls[race_count * hull_list_size];

// Copies the built-in hull numbers into `table`.
void fill_hull_table(hull_lists& table);

// The 1-based byte position of list position s (1..20) of player slot p (1..11) in the ship-list file.
int32_t ship_list_position(int slot, int list_position);

// Writes, for every slot whose race is 1..11, that race's hull list at the slot's row of the file open under
// `handle`; other slots' rows are left as they are. The bytes are built first and go out in as few writes as
// those rows allow: one per run of written rows, or, into a new file (`file_is_new`), one from byte 1 to the
// end of the last written row, the rows skipped before it zeros.
void write_ship_list(int handle, const race_assignment& races, const hull_lists& table, bool file_is_new);

// A ship-list file as a run found it: its first ship_list_bytes bytes (zeros past its end) and how many of
// them it holds.
struct stored_ship_list {
  unsigned char bytes[ship_list_bytes];
  int bytes_held;
};

// Whether slot `slot`'s row of `list` is whole and holds the hull list of race `race` (1..11).
bool ship_list_row_holds(const stored_ship_list& list, int slot, int race, const hull_lists& table);
