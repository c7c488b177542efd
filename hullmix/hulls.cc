// hulls.cc: the built-in hull lists and the ship-list writer.
#include "hullmix/hulls.h"

#include "base/byte_order.h"
#include "files/binfile.h"

const int16_t built_in_hulls[race_count * hull_list_size] = {
    1,  2,  3,   16, 8,  4,  5,  6,  17,  9,  10,  13,  7,   11,  12,  19,  104, 18,  20, 105,  // Fed
    15, 24, 14,  16, 21, 22, 8,  4,  17,  25, 7,   49,  104, 18,  23,  105, 0,   0,   0,  0,    // Lizard
    15, 27, 14,  16, 26, 32, 59, 28, 48,  17, 30,  33,  31,  47,  104, 18,  29,  105, 0,  0,    // Bird Man
    15, 34, 40,  14, 16, 36, 59, 37, 38,  17, 30,  33,  39,  41,  104, 18,  35,  105, 0,  0,    // Fascist
    15, 1,  44,  34, 40, 14, 16, 43, 45,  59, 42,  46,  48,  38,  17,  47,  104, 18,  50, 105,  // Privateer
    51, 15, 57,  85, 54, 16, 55, 58, 17,  56, 52,  104, 18,  53,  105, 0,   0,   0,   0,  0,    // Cyborg
    15, 66, 16,  14, 60, 65, 59, 62, 17,  61, 64,  63,  104, 18,  67,  105, 0,   0,   0,  0,    // Crystalline
    15, 71, 73,  77, 72, 14, 16, 68, 75,  76, 17,  69,  74,  104, 18,  70,  105, 0,   0,  0,    // Empire
    15, 81, 85,  16, 82, 84, 83, 17, 78,  80, 104, 18,  79,  105, 0,   0,   0,   0,   0,  0,    // Robotic
    15, 98, 103, 87, 14, 16, 91, 88, 93,  90, 100, 17,  86,  92,  101, 89,  104, 18,  94, 105,  // Rebel
    15, 98, 103, 95, 14, 16, 96, 97, 100, 42, 17,  86,  92,  101, 102, 89,  104, 18,  99, 105,  // Colonial
};

void fill_hull_table(hull_lists& table) {
  for (int r = 0; r < race_count; ++r)
    for (int s = 0; s < hull_list_size; ++s) table.hulls[r][s] = built_in_hulls[r * hull_list_size + s];
}

int32_t ship_list_position(int slot, int list_position) {
  return (slot - 1) * ship_list_row_bytes + (list_position - 1) * 2 + 1;
}

void write_ship_list(int handle, const race_assignment& races, const hull_lists& table, bool file_is_new) {
  unsigned char bytes[ship_list_bytes] = {};
  bool written[slot_count + 1] = {};  // by slot; one past the last stays false and ends the last run
  for (int p = 1; p <= slot_count; ++p) {
    const int race = races[p];
    // A slot without a race keeps whatever its row held before.
    if (race < 1 || race > race_count) continue;
    written[p - 1] = true;
    for (int s = 1; s <= hull_list_size; ++s)
      store_le16(bytes + ship_list_position(p, s) - 1, table.hulls[race - 1][s - 1]);
  }
  if (file_is_new) {
    // A new file has no rows to keep: the stretch up to the last written row goes out whole.
    int last = 0;
    for (int p = 1; p <= slot_count; ++p)
      if (written[p - 1]) last = p;
    if (last > 0) bin_write_at(handle, 1, bytes, last * ship_list_row_bytes);
    return;
  }
  for (int p = 1; p <= slot_count; ++p) {
    if (!written[p - 1] || (p > 1 && written[p - 2])) continue;
    int end = p;
    while (written[end]) ++end;  // slots p..end hold races: one run
    const int32_t first = ship_list_position(p, 1);
    bin_write_at(handle, first, bytes + first - 1, (end - p + 1) * ship_list_row_bytes);
  }
}

bool ship_list_row_holds(const stored_ship_list& list, int slot, int race, const hull_lists& table) {
  const int32_t start = ship_list_position(slot, 1) - 1;
  if (list.bytes_held < start + ship_list_row_bytes) return false;
  for (int s = 1; s <= hull_list_size; ++s)
    if (load_le16(list.bytes + ship_list_position(slot, s) - 1) != table.hulls[race - 1][s - 1]) return false;
  return true;
}
