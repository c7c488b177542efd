// names_test.cc: name resolution whatever the letter case, directories that cannot be listed, the game
// directory, and the directory lookup.
#include "files/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "files/binfile.h"
#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

using names_test = scratch_dir_test;
using namespace std::string_literals;

TEST_F(names_test, names_are_found_whatever_their_letter_case) {
  std::filesystem::create_directories("Game1/sub");
  write_whole_file("Game1/sub/talvor.hst", "abc");
  bin_open_as("game1\\SUB\\Talvor.Hst", 1, open_mode::existing);
  EXPECT_EQ(read_bytes(1, 1, 3), "abc");
  // A note names the file as found, from the root, so that the host can act on it.
  EXPECT_EQ(bin_note_path(1), std::filesystem::current_path().string() + "/Game1/sub/talvor.hst");
  bin_write_at(1, 4, "d", 1);
  EXPECT_TRUE(bin_open_to_rewrite("game1/sub/new.dat", 2));  // a new file gets the upper-case name
  bin_sync_and_close(2);
  bin_close_all();
  EXPECT_EQ(read_whole_file("Game1/sub/talvor.hst"), "abcd");
  EXPECT_EQ(names_in("Game1/sub"), (std::set<std::string>{"talvor.hst", "NEW.DAT"}));
}

TEST_F(names_test, resolve_name_prefers_the_spelling_as_given_and_keeps_missing_parts_upper_case) {
  std::filesystem::create_directories("Game1");
  write_whole_file("data.bin", "");
  write_whole_file("DATA.BIN", "");
  write_whole_file("Mixed.Txt", "");
  std::string upper_scratch = dir.path;
  for (char& c : upper_scratch) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string name;
    std::string path;
  } cases[] = {
      {"data.bin", "data.bin"},
      {"DATA.BIN", "DATA.BIN"},
      {"Data.bin", "DATA.BIN"},
      {"mixed.txt", "Mixed.Txt"},
      {"game1\\", "Game1/"},
      {"game1/nosuch/x.dat", "Game1/NOSUCH/X.DAT"},
      {"./game1/../mixed.txt", "./Game1/../Mixed.Txt"},
      {upper_scratch + "/GAME1/X", dir.path + "/Game1/X"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_name(c.name).path, c.path);
  }
}

TEST_F(names_test, several_entries_differing_only_in_case_are_refused_and_named) {
  std::filesystem::create_directories("Game1");
  std::filesystem::create_directories("GAME1x");
  write_whole_file("Talvor.hst", "");
  write_whole_file("talvor.HST", "");
  for (const std::string name : {"tALVOR.hst", "game1/../TaLvOr.HsT"}) {
    SCOPED_TRACE(name);
    int number = 0;
    std::string note;
    try {
      bin_open_for_reading_if_present(name, 1);
    } catch (const sys_error& e) {
      number = e.number;
      note = e.note;
    }
    EXPECT_EQ(number, err_path_file_access);
    EXPECT_NE(note.find("matches several entries: Talvor.hst talvor.HST"), std::string::npos) << note;
    EXPECT_EQ(bin_next_handle(), 1);
  }
  // An exact or an upper-case spelling still decides.
  write_whole_file("TALVOR.HST", "x");
  EXPECT_TRUE(bin_open_for_reading_if_present("talvor.hst", 1));
  bin_close(1);
  EXPECT_EQ(resolve_name("Talvor.hst").path, "Talvor.hst");
}

TEST_F(names_test, a_directory_that_cannot_be_listed_is_not_taken_for_empty) {
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  for (const char* d : {"UPPER", "LOWER", "EMPTY"}) ASSERT_EQ(mkdir(d, 0755), 0);
  write_whole_file("UPPER/TALVOR.HST", "ab");
  write_whole_file("LOWER/talvor.hst", "ab");
  for (const char* d : {"UPPER", "LOWER", "EMPTY"}) ASSERT_EQ(chmod(d, 0333), 0);
  constexpr int could_not_drop = 230;
  const struct {
    const char* name;
    int result;  // 1: opened, 0: absent, else the error
  } cases[] = {
      {"upper/talvor.hst", 1},  // the upper-case spelling is tried without a listing
      {"lower/TALVOR.HST", err_path_file_access},
      {"empty/TALVOR.HST", err_path_file_access},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = run_in_child([&] {
      if (!drop_to_unprivileged_user()) return could_not_drop;
      return bin_open_for_reading_if_present(c.name, 1) ? 1 : 0;
    });
    if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(code, c.result);
  }
}

TEST_F(names_test, the_game_directory_must_be_a_directory) {
  std::filesystem::create_directories("game1");
  std::filesystem::create_directories("Game1");
  std::filesystem::create_directories("ONLY");
  write_whole_file("plain", "");
  EXPECT_EQ(game_directory(""), "");
  EXPECT_EQ(game_directory("game1"), "game1/");
  EXPECT_EQ(game_directory("Game1\\"), "Game1/");
  EXPECT_EQ(game_directory("only"), "ONLY/");
  EXPECT_EQ(game_directory(dir.path + "/only/"), dir.path + "/ONLY/");
  for (const char* name : {"nosuch", "plain", "plain/x", "ONLY/nosuch"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_number_of([&] { game_directory(name); }), err_path_not_found);
  }
  // Neither spelling as typed nor upper case exists, and two entries differ from it only in case.
  for (const char* name : {"GAME1", "gAME1"})
    EXPECT_EQ(error_number_of([&] { game_directory(name); }), err_path_file_access) << name;
  EXPECT_FALSE(file_exists("NOSUCH"));
}

// The note of a game directory that is refused says what is wrong with it, also when it is typed with the
// separator the editor appends; a directory the system cannot look into is no missing one.
TEST_F(names_test, a_refused_game_directory_says_why) {
  write_whole_file("afile", "");
  ASSERT_EQ(mkdir("SHUT", 0755), 0);
  ASSERT_EQ(mkdir("SHUT/GAME", 0755), 0);
  ASSERT_EQ(chmod("SHUT", 0), 0);  // not to be searched, even by its owner
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const struct {
    const char* typed;
    int number;
    const char* note;
  } cases[] = {
      {"afile", err_path_not_found, "afile: Not a directory"},
      {"afile\\", err_path_not_found, "afile: Not a directory"},
      {"afile/", err_path_not_found, "afile: Not a directory"},
      {"nosuch\\", err_path_not_found, "nosuch: No such directory"},
      {"afile/game", err_path_not_found, "afile/game: No such directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(error_number_of([&] { game_directory(c.typed); }), c.number);
    EXPECT_EQ(error_note_of([&] { game_directory(c.typed); }), c.note);
  }
  // Inside a directory that may not be searched the system cannot tell whether the game directory is there.
  constexpr int could_not_drop = 230;
  for (const char* typed : {"SHUT/GAME", "shut/game\\"}) {
    SCOPED_TRACE(typed);
    const int code = run_in_child([&] {
      if (!drop_to_unprivileged_user()) return could_not_drop;
      return error_number_of([&] { game_directory(typed); });
    });
    if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(code, err_path_file_access);
  }
  ASSERT_EQ(chmod("SHUT", 0755), 0);  // so that the scratch directory can be removed
}

}  // namespace
