// hulls_test.cc: the built-in hull lists and the bytes the ship-list writer leaves in TRUEHULL.NEW.
#include "hullmix/hulls.h"

#include <set>

#include "hullmix/hullmix_test_support.h"

namespace {

// Checks the hull table by itself, then compares files written by write_ship_list with expected
// byte strings. The file tests turn a plain list of races, slot 1 first, into an assignment
// indexed from 1, write it through write_ship_list_file and read TRUEHULL.NEW back. The fixture
// gives each of them a filled table and a scratch directory, so the fixed file name cannot meet a
// file from elsewhere.
race_assignment assignment_of(const std::vector<int>& races) {
  race_assignment a{};
  for (int k = 1; k <= slot_count; ++k) a[k] = static_cast<int16_t>(races[k - 1]);
  return a;
}

// Writes the ship list of `races` into TRUEHULL.NEW through a handle of its own, as the save does: in place
// when the file is there.
void write_ship_list_file(const race_assignment& races, const hull_lists& table) {
  // What the open reports must reach the writer: in a new file skipped rows before the last
  // written one become zeros, in an existing one they keep their bytes.
  const bool file_is_new = bin_open_to_rewrite("TRUEHULL.NEW", 1);
  write_ship_list(1, races, table, file_is_new);
  bin_sync_and_close(1);
}

class ship_list_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = enter_scratch_dir();
    fill_hull_table(table);
  }
  // Closing comes first and covers a test that raised between the open and the close, which would
  // otherwise leave handle 1 taken.
  void TearDown() override {
    bin_close_all();
    leave_scratch_dir(dir);
  }
  scratch_dir dir;
  hull_lists table{};
};

TEST(hull_table, lists_are_padded_at_the_end_and_hold_distinct_hulls) {
  hull_lists table{};
  fill_hull_table(table);
  for (int r = 0; r < race_count; ++r) {
    std::set<int> seen;
    // Starting at -1 lets a hull at index 0 pass the check that its predecessor was a hull too.
    // After a gap it fails: hulls at 0 to 2, zero at 3 and a hull at 4 compare 2 with 3.
    int last = -1;
    for (int s = 0; s < hull_list_size; ++s) {
      int h = table.hulls[r][s];
      if (h == 0) continue;
      EXPECT_EQ(last, s - 1) << "race " << r + 1 << ": a hull after the padding at position " << s + 1;
      EXPECT_TRUE(seen.insert(h).second) << "race " << r + 1 << ": hull " << h << " twice";
      last = s;
    }
    EXPECT_EQ(table.hulls[r][last], 105) << "race " << r + 1;
  }
}

// A row takes 40 bytes and a hull 2, so slot 3 starts at 2 * 40 + 1 = 81, and the last hull at 10
// * 40 + 19 * 2 + 1 = 439, filling bytes 439 and 440.
TEST(hull_table, positions_of_the_ship_list_file) {
  EXPECT_EQ(ship_list_position(1, 1), 1);
  EXPECT_EQ(ship_list_position(1, 20), 39);
  EXPECT_EQ(ship_list_position(3, 1), 81);
  EXPECT_EQ(ship_list_position(11, 20), 439);
}

TEST_F(ship_list_test, writes_each_slots_list_and_leaves_other_bytes_alone) {
  const std::vector<int> defaults = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Longer than the 440 bytes of the ship list, so a write that truncates the file or runs past
  // its rows shows.
  const std::string old_600(600, '\xAB');
  struct row {
    const char* name;
    bool existing;  // start from `old_600` instead of no file
    std::vector<int> races;
    std::string expected;
  };
  std::vector<int> slot4_none = defaults;
  slot4_none[3] = 0;
  std::vector<int> slot11_none = defaults;
  slot11_none[10] = 0;
  std::vector<int> slot2_robotic = defaults;
  slot2_robotic[1] = 9;
  // Both neighbours of the valid range 1..11 and both ends of int16_t, repeated to fill the 11
  // slots.
  const std::vector<int> no_race = {0, -1, 12, 32767, -32768, 0, -1, 12, 32767, -32768, 0};
  const row rows[] = {
      {"default assignment, new file", false, defaults, ship_list_bytes_for(defaults)},
      {"every slot Privateer", false, std::vector<int>(11, 5), ship_list_bytes_for(std::vector<int>(11, 5))},
      {"slot 2 Robotic", false, slot2_robotic, ship_list_bytes_for(slot2_robotic)},
      {"slot 4 without race keeps its row, 600 bytes keep their tail", true, slot4_none,
       ship_list_bytes_for(slot4_none, '\xAB') + old_600.substr(440)},
      {"new file, slot 11 without race ends after byte 400", false, slot11_none,
       ship_list_bytes_for(slot11_none).substr(0, 400)},
      {"no slot with a race writes nothing", true, no_race, old_600},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The previous row's file would otherwise turn a new-file case into a rewrite in place.
    std::filesystem::remove("TRUEHULL.NEW");
    if (r.existing) write_whole_file("TRUEHULL.NEW", old_600);
    write_ship_list_file(assignment_of(r.races), table);
    EXPECT_EQ(read_whole_file("TRUEHULL.NEW"), r.expected);
  }
}

TEST_F(ship_list_test, one_race_moved_to_another_slot) {
  struct row {
    int slot, race;
    std::string list;  // the 40 bytes of that slot's row
  };
  // The lists are spelled out here, so a wrong number in the built-in table shows.
  const row rows[] = {
      {2, 9, le16_bytes({15, 81, 85, 16, 82, 84, 83, 17, 78, 80, 104, 18, 79, 105, 0, 0, 0, 0, 0, 0})},
      {3, 7, le16_bytes({15, 66, 16, 14, 60, 65, 59, 62, 17, 61, 64, 63, 104, 18, 67, 105, 0, 0, 0, 0})},
      {11, 1, le16_bytes({1, 2, 3, 16, 8, 4, 5, 6, 17, 9, 10, 13, 7, 11, 12, 19, 104, 18, 20, 105})},
  };
  // The file stays between rows, so the second and third saves rewrite it in place. Each starts
  // from the default assignment again, which gives the slot changed before its own race back.
  for (const row& r : rows) {
    SCOPED_TRACE(r.slot);
    race_assignment a = default_race_assignment();
    a[r.slot] = static_cast<int16_t>(r.race);
    write_ship_list_file(a, table);
    EXPECT_EQ(read_whole_file("TRUEHULL.NEW").substr(static_cast<size_t>(r.slot - 1) * 40, 40), r.list);
  }
}

}  // namespace
