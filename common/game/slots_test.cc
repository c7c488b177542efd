// slots_test.cc: race names, the default assignment, and loading and saving the 22-byte assignment file.
#include "game/slots.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/binfile.h"
#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

using slots_test = scratch_dir_test;

// Copies the slots into a vector, which EXPECT_EQ can compare and print whole. The vector counts
// from 0, so slot k is element k - 1.
std::vector<int> races_of(const race_assignment& a) {
  return std::vector<int>(a.races, a.races + slot_count);
}

TEST(race_names, name_only_the_eleven_races) {
  const struct {
    int race;
    const char* name;
  } cases[] = {
      {1, "Fed"},         {2, "Lizard"}, {3, "Bird Man"}, {4, "Fascist"}, {5, "Privateer"}, {6, "Cyborg"},
      {7, "Crystalline"}, {8, "Empire"}, {9, "Robotic"},  {10, "Rebel"},  {11, "Colonial"}, {0, ""},
      {12, ""},           {-1, ""},      {32767, ""},     {-32768, ""},
  };
  // The comparison is by text, so an empty view equals "". The last two cases are the ends of the
  // 16-bit range, which a file can hold.
  for (const auto& c : cases) EXPECT_EQ(race_name(c.race), c.name) << c.race;
}

TEST(race_assignment, default_gives_slot_k_race_k) {
  EXPECT_EQ(races_of(default_race_assignment()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(slots_test, an_absent_file_loads_as_the_default_and_is_not_created) {
  std::filesystem::create_directories("TALVOR.DIR");  // a directory is not a file either
  // Three ways to have no ordinary file: no such name, a directory of that name, and a missing
  // parent directory.
  for (const char* path : {"TALVOR.HST", "TALVOR.DIR", "NOSUCH/TALVOR.HST"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(races_of(load_race_assignment_read_only(path)), races_of(default_race_assignment()));
  }
  EXPECT_FALSE(file_exists("TALVOR.HST"));
  EXPECT_FALSE(file_exists("NOSUCH"));
}

TEST_F(slots_test, load_takes_eleven_signed_values_and_zeros_past_the_end) {
  // The short cases cut the record between two slots and inside one. With 11 bytes, slot 6 gets
  // the low byte 0xFF and a zero high byte, which makes 255; a full pair FF FF would make -1. An
  // empty file gives all zeros, not the default, because the file is there.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<int> races;
  } cases[] = {
      {"all race 3", le16_bytes({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}), {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {"values outside 1..11",
       le16_bytes({12, 0, -1, 32767, -32768, 256, 1, 2, 3, 4, 5}),
       {12, 0, -1, 32767, -32768, 256, 1, 2, 3, 4, 5}},
      {"10 bytes", le16_bytes({9, 8, 7, 6, 5}), {9, 8, 7, 6, 5, 0, 0, 0, 0, 0, 0}},
      {"11 bytes: the last byte is a low byte",
       le16_bytes({9, 8, 7, 6, 5}) + "\xFF",
       {9, 8, 7, 6, 5, 255, 0, 0, 0, 0, 0}},
      {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"30 bytes: the tail is not read",
       le16_bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 77, 77, 77, 77}),
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_whole_file("TALVOR.HST", c.bytes);
    EXPECT_EQ(races_of(load_race_assignment_read_only("TALVOR.HST")), c.races);
    // Loading must leave the file byte for byte as it was, the short ones not filled up to 22
    // bytes and the long one not cut.
    EXPECT_EQ(read_whole_file("TALVOR.HST"), c.bytes);
    EXPECT_EQ(bin_next_handle(), 1);  // closed again
  }
}

TEST_F(slots_test, load_finds_a_file_whatever_its_letter_case) {
  std::filesystem::create_directories("Game1");
  write_whole_file("Game1/talvor.hst", le16_bytes({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
  // The path differs from the one on disk in the case of both parts and in its separator. Slot 1
  // is 7 in the file but 1 in the default, so a file that was not found would show here.
  EXPECT_EQ(races_of(load_race_assignment_read_only("GAME1\\TALVOR.HST"))[0], 7);
}

TEST_F(slots_test, write_the_first_22_bytes_and_keep_the_rest) {
  race_assignment races = default_race_assignment();
  // The three changes set slots apart from the default, and -1 and 12 name no race: the writer
  // must store them unchanged.
  races[3] = 7;
  races[1] = -1;
  races[11] = 12;
  const std::string tail = "ABCDEFGH";
  write_whole_file("OLD.HST", le16_bytes({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}) + tail);
  // The same steps run on a 30-byte file that exists and on a name that does not, so that the old
  // tail must survive and the new file must end at 22 bytes.
  for (const char* name : {"OLD.HST", "NEW.HST"}) {
    bin_open_to_rewrite(name, 1);
    write_race_assignment(1, races);
    bin_sync_and_close(1);
  }
  const std::string record = le16_bytes({-1, 2, 7, 4, 5, 6, 7, 8, 9, 10, 12});
  EXPECT_EQ(read_whole_file("OLD.HST"), record + tail);
  EXPECT_EQ(read_whole_file("NEW.HST"), record);
  EXPECT_EQ(races_of(load_race_assignment_read_only("NEW.HST")), races_of(races));
}

// The commit of a save, in both its forms: a file that is there takes the record in place, its inode and
// the bytes after the record kept; a new one is not under its name before the commit, and whole after it.
TEST_F(slots_test, a_commit_writes_in_place_or_names_the_new_file) {
  const race_assignment races = default_race_assignment();
  write_whole_file("OLD.HST", le16_bytes({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}) + "tail");
  // The inode number is taken before the commit, since a file replaced through a rename would
  // normally come back with another one while its contents looked right.
  struct stat before {};
  ASSERT_EQ(stat("OLD.HST", &before), 0);
  // The result tells the two forms apart: false for a file that is already there, true for one
  // that is being made.
  EXPECT_FALSE(bin_open_to_rewrite("OLD.HST", 1));
  commit_race_assignment(1, races);
  struct stat after {};
  ASSERT_EQ(stat("OLD.HST", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_whole_file("OLD.HST"), le16_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) + "tail");

  EXPECT_TRUE(bin_open_to_rewrite("NEW.HST", 1));
  // The handle is open at this point, yet the name must not be visible until the commit.
  EXPECT_FALSE(file_exists("NEW.HST"));
  commit_race_assignment(1, races);
  EXPECT_EQ(read_whole_file("NEW.HST"), le16_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Handle 1 is free again only if the commit closed it; the second open above relies on the same
  // after the first commit.
  EXPECT_EQ(bin_next_handle(), 1);
}

TEST_F(slots_test, write_on_a_full_disk_is_disk_full) {
  ASSERT_EQ(mkdir("SMALL", 0755), 0);
  constexpr int no_mounts = 231;
  // The full file system is made in a child process, which reports by its exit code: 231 when it
  // cannot be made, 201 when handle 1 is still taken after the failed write, otherwise the number
  // of the error raised.
  const int code = run_in_child([] {
    // The file starts out empty, so the 22 bytes need space that the full file system does not
    // have.
    if (!make_full_file_system("SMALL", {{"TALVOR.HST", ""}})) return no_mounts;
    bin_open_as("SMALL/TALVOR.HST", 1, open_mode::existing);
    const int number = error_number_of([] { write_race_assignment(1, default_race_assignment()); });
    return bin_next_handle() == 1 ? number : 201;
  });
  if (code == no_mounts) GTEST_SKIP() << "cannot make a private mount namespace here";
  EXPECT_EQ(code, err_disk_full);
}

// What a find of the file holds, and when two finds are the same: whether the file is there and the bytes
// of its record, nothing past them.
TEST_F(slots_test, a_find_of_the_assignment_file_holds_its_record) {
  const std::string record = le16_bytes({3, 0, -1, 12, 5, 6, 7, 8, 9, 10, 11});
  const struct {
    const char* what;
    bool present;
    std::string bytes;
    std::vector<int> races;
  } cases[] = {
      {"absent", false, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"the record", true, record, {3, 0, -1, 12, 5, 6, 7, 8, 9, 10, 11}},
      {"10 bytes", true, record.substr(0, 10), {3, 0, -1, 12, 5, 0, 0, 0, 0, 0, 0}},
      {"a tail past the record", true, record + "TAIL", {3, 0, -1, 12, 5, 6, 7, 8, 9, 10, 11}},
  };
  // Kept in the order of the cases for the comparisons after the loop: 0 is absent, 1 the full
  // record, 2 the 10-byte file and 3 the record with a tail.
  std::vector<assignment_file_state> finds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the file, so that the absent case does not depend on its place in
    // the list.
    std::filesystem::remove("TALVOR.HST");
    if (c.present) write_whole_file("TALVOR.HST", c.bytes);
    const assignment_file_state found = read_assignment_file("TALVOR.HST");
    EXPECT_EQ(found.present, c.present);
    // The absent case decodes to the default 1 to 11, while the 10-byte case keeps its five slots
    // and gives 0 for the rest.
    EXPECT_EQ(races_of(races_in(found)), c.races);
    EXPECT_TRUE(found == read_assignment_file("TALVOR.HST")) << "the same file found again";
    EXPECT_EQ(file_exists("TALVOR.HST"), c.present) << "a find creates nothing";
    finds.push_back(found);
  }
  EXPECT_FALSE(finds[0] == finds[1]);
  EXPECT_FALSE(finds[1] == finds[2]) << "the short file's missing slots read as 0, but it is not the same";
  EXPECT_TRUE(finds[1] == finds[3]) << "bytes past the record are no part of it";
  // An empty file and an absent one both have length 0 and a zero record, so only the present flag
  // tells them apart.
  write_whole_file("TALVOR.HST", "");
  EXPECT_FALSE(read_assignment_file("TALVOR.HST") == finds[0]) << "an empty file is there";
  std::string changed = record;
  // Byte 4 is the low byte of slot 3, so FF FF becomes 09 FF. Presence and length stay the same,
  // and the difference can only come from comparing the bytes.
  changed[4] = 9;
  write_whole_file("TALVOR.HST", changed);
  EXPECT_FALSE(read_assignment_file("TALVOR.HST") == finds[1]);
}

}  // namespace
