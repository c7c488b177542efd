// editor_test.cc: the game directory, the key loop's ways out and the bytes a save leaves in both files.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "hullmix/hullmix_test_support.h"
#include "testing/fault_test_support.h"

namespace {

const std::vector<int> defaults = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(game_dir, forms_of_the_argument) {
  struct row {
    std::string argument;
    std::string game_dir;
  };
  const row rows[] = {
      {"", ""},
      {"   ", ""},
      {"C:\\GAMES  ", "C:\\GAMES\\"},
      {"  C:\\GAMES  ", "C:\\GAMES\\"},
      {"C:\\GAMES\\", "C:\\GAMES\\"},
      {"C:", "C:\\"},
      {"/TMP/GAME", "/TMP/GAME\\"},
      {"/TMP/GAME/", "/TMP/GAME/"},
      {"MY GAME ", "MY GAME\\"},
      {"\tGAME\t", "\tGAME\t\\"},
  };
  for (const row& r : rows)
    EXPECT_EQ(game_dir_from_argument(r.argument), r.game_dir) << "[" << r.argument << "]";
}

using editor_test = scratch_dir_test;

// After a save or a cancel the whole screen is blank in 7 on 0 with the cursor at the top left.
void expect_left_blank() {
  for (int r = 1; r <= con_rows; ++r) {
    ASSERT_EQ(screen_text(r, 1, 80), std::string(80, ' ')) << "row " << r;
    for (int c = 1; c <= con_cols; ++c) ASSERT_EQ(screen_attr(r, c), 0x07) << r << "," << c;
  }
  EXPECT_EQ(memory_cursor_row(), 1);
  EXPECT_EQ(memory_cursor_col(), 1);
}

TEST_F(editor_test, typical_use_saves_both_files_and_ends) {
  for (const char* s : {"S", "s"}) {
    SCOPED_TRACE(s);
    std::filesystem::remove("TALVOR.HST");
    std::filesystem::remove("TRUEHULL.NEW");
    editor_run run = run_editor_with(key_down_text + key_down_text + "\r7\r" + s);
    ASSERT_TRUE(run.ended) << "error " << run.error;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_whole_file("TALVOR.HST"), le16_bytes({1, 2, 7, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(read_whole_file("TRUEHULL.NEW"), ship_list_bytes_for({1, 2, 7, 4, 5, 6, 7, 8, 9, 10, 11}));
    const std::string shown = memory_screen_at_last_pause();
    EXPECT_NE(shown.find("         Data saved to disk as:  TALVOR.HST"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nNew TRUEHULL saved as TRUEHULL.NEW"), std::string::npos) << shown;
    EXPECT_EQ(memory_last_pause_ticks(), 55) << "the confirmation stays for 3 seconds";
    expect_left_blank();
  }
}

TEST_F(editor_test, save_without_changes_writes_both_files_in_place) {
  // Longer files keep their tails; slots without a race are saved as they are and keep their ship rows.
  std::string assignment = le16_bytes({3, 0, -1, 12, 5, 6, 7, 8, 9, 10, 11}) + "TAIL1234";
  const std::string old_list(600, '\x5A');
  write_whole_file("TALVOR.HST", assignment);
  write_whole_file("TRUEHULL.NEW", old_list);
  editor_run run = run_editor_with("S");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(read_whole_file("TALVOR.HST"), assignment);
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW"),
            ship_list_bytes_for({3, 0, -1, 12, 5, 6, 7, 8, 9, 10, 11}, '\x5A') + old_list.substr(440));
}

TEST_F(editor_test, defaults_restore_before_a_save) {
  write_whole_file("TALVOR.HST", le16_bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
  editor_run run = run_editor_with("\r4\rDS");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(read_whole_file("TALVOR.HST"), le16_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW"), ship_list_bytes_for(defaults));
}

TEST_F(editor_test, save_keys_inside_the_field_do_nothing) {
  editor_run run = run_editor_with("\rSCD3\rS");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(read_whole_file("TALVOR.HST"), le16_bytes({3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(editor_test, cancel_writes_nothing) {
  write_whole_file("TALVOR.HST", le16_bytes({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
  for (const char* c : {"C", "c"}) {
    SCOPED_TRACE(c);
    editor_run run = run_editor_with("\r9\r" + std::string(c));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_whole_file("TALVOR.HST"), le16_bytes({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_FALSE(file_exists("TRUEHULL.NEW"));
    EXPECT_NE(memory_screen_at_last_pause().find("          Changes NOT saved Exiting program"),
              std::string::npos);
    EXPECT_EQ(memory_last_pause_ticks(), 55);
    expect_left_blank();
  }
}

TEST_F(editor_test, running_out_of_keys_writes_nothing) {
  editor_run run = run_editor_with(key_down_text + "\r5");
  EXPECT_EQ(run.error, err_input_past_end);
  EXPECT_FALSE(file_exists("TALVOR.HST"));
  EXPECT_FALSE(file_exists("TRUEHULL.NEW"));
}

TEST_F(editor_test, game_directory_argument_reaches_the_directory_in_any_case) {
  std::filesystem::create_directory("Game Dir");
  const std::string old = le16_bytes({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}) + "xyz";
  write_whole_file("Game Dir/talvor.hst", old);
  // Joined by single blanks and upper-cased, with blanks around it.
  editor_run run = run_editor_with("\r6\rS", {"  " + dir.path + "/gAME", "dIR  "});
  ASSERT_TRUE(run.ended) << "error " << run.error;
  EXPECT_EQ(read_whole_file("Game Dir/talvor.hst"), le16_bytes({6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}) + "xyz");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("Game Dir"))
    names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"TRUEHULL.NEW", "talvor.hst"}));
  EXPECT_FALSE(file_exists("TALVOR.HST")) << "written in the current directory instead";
}

TEST_F(editor_test, a_game_directory_that_is_missing_or_no_directory_is_refused_before_the_screen) {
  write_whole_file("plain", "");
  for (const std::string name : {"/NO/SUCH", "/plain"}) {
    SCOPED_TRACE(name);
    editor_run run = run_editor_with(key_down_text + "S", {dir.path + name});
    EXPECT_EQ(run.error, err_path_not_found);
    EXPECT_EQ(screen_text(4, 1, 80), std::string(80, ' ')) << "the screen was drawn";
    EXPECT_EQ(memory_output(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/NO"));
  EXPECT_FALSE(file_exists("TALVOR.HST"));
}

// A save that finds, before its first byte, that one of its files cannot take it changes neither: not the
// assignment's bytes, not even its time stamps, and it leaves no file of its own behind.
TEST_F(editor_test, a_save_refused_at_either_file_changes_neither) {
  const std::string old_assignment = le16_bytes({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  enum class fixture { fifo, full_device, directory, read_only, assignment_on_full_device };
  const struct {
    const char* what;
    fixture kind;
    int number;
  } cases[] = {
      {"a ship list that is a FIFO", fixture::fifo, err_path_file_access},
      {"a ship list that is a link to a device", fixture::full_device, err_path_file_access},
      {"a ship list that is a directory", fixture::directory, err_path_file_access},
      {"an assignment that is a link to a device", fixture::assignment_on_full_device, err_path_file_access},
      // Last: where no unprivileged user can be had, it skips, and no case after it goes untried.
      {"a ship list the host may only read", fixture::read_only, err_path_file_access},
  };
  constexpr int cannot = 230;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      std::filesystem::remove_all(entry);
    if (c.kind == fixture::assignment_on_full_device) {
      std::filesystem::create_symlink("/dev/full", "TALVOR.HST");
    } else {
      write_whole_file("TALVOR.HST", old_assignment);
      ASSERT_EQ(chmod("TALVOR.HST", 0666), 0);
      // A time well in the past, so that any change of the file shows in its times.
      const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, "TALVOR.HST", past, 0), 0);
    }
    if (c.kind == fixture::fifo) {
      ASSERT_EQ(mkfifo("TRUEHULL.NEW", 0666), 0);
    }
    if (c.kind == fixture::full_device) std::filesystem::create_symlink("/dev/full", "TRUEHULL.NEW");
    if (c.kind == fixture::directory) std::filesystem::create_directory("TRUEHULL.NEW");
    if (c.kind == fixture::read_only) {
      write_whole_file("TRUEHULL.NEW", std::string(440, 'x'));
      ASSERT_EQ(chmod("TRUEHULL.NEW", 0444), 0);
    }
    const std::set<std::string> before = names_in(dir.path);
    struct stat old_stat {};
    ASSERT_EQ(lstat("TALVOR.HST", &old_stat), 0);
    usleep(20000);  // past the file system's clock tick, so that a change of the ctime could show
    const int code = run_in_child([&] {
      if (c.kind == fixture::read_only && !drop_to_unprivileged_user()) return cannot;
      return run_editor_with("\r9\rS").error;
    });
    if (code == cannot) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(code, c.number);
    struct stat new_stat {};
    ASSERT_EQ(lstat("TALVOR.HST", &new_stat), 0);
    EXPECT_EQ(new_stat.st_mtim.tv_sec, old_stat.st_mtim.tv_sec);
    EXPECT_EQ(new_stat.st_mtim.tv_nsec, old_stat.st_mtim.tv_nsec);
    EXPECT_EQ(new_stat.st_ctim.tv_sec, old_stat.st_ctim.tv_sec);
    EXPECT_EQ(new_stat.st_ctim.tv_nsec, old_stat.st_ctim.tv_nsec);
    if (c.kind != fixture::assignment_on_full_device) {
      EXPECT_EQ(read_whole_file("TALVOR.HST"), old_assignment);
    }
    EXPECT_EQ(names_in(dir.path), before);
  }
}

TEST_F(editor_test, the_name_as_typed_wins_over_one_that_differs_in_case) {
  std::filesystem::create_directory("game1");
  std::filesystem::create_directory("Game1");
  editor_run run = run_editor_with("\r4\rS", {dir.path + "/game1"});
  ASSERT_TRUE(run.ended) << "error " << run.error;
  EXPECT_TRUE(file_exists("game1/TALVOR.HST"));
  EXPECT_TRUE(std::filesystem::is_empty("Game1"));
  // Neither spelling typed: the two candidates are refused, not one of them picked.
  run = run_editor_with("S", {dir.path + "/GAME1"});
  EXPECT_EQ(run.error, err_path_file_access);
  EXPECT_TRUE(std::filesystem::is_empty("Game1"));
}

// A save that cannot write both files writes neither, and leaves no empty file of its own behind.
TEST_F(editor_test, a_save_that_cannot_be_whole_writes_nothing) {
  const std::string old_assignment = le16_bytes({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  enum class fixture { full_disk, read_only_assignment };
  const struct {
    const char* what;
    fixture kind;
    bool assignment_there;  // TALVOR.HST holds old_assignment before the save
    int number;
  } cases[] = {
      {"a full file system, the first save", fixture::full_disk, false, err_disk_full},
      {"a full file system, the ship list new", fixture::full_disk, true, err_disk_full},
      {"an assignment the host may only read", fixture::read_only_assignment, true, err_path_file_access},
  };
  constexpr int cannot = 230;
  // A case whose fixture cannot be made here (no private mounts for an ordinary user) is skipped, the others
  // still run.
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("TALVOR.HST");
    std::filesystem::remove("TRUEHULL.NEW");
    const int code = run_in_child([&] {
      if (c.kind == fixture::full_disk) {
        // The working directory moves onto the new file system with a fresh chdir.
        if (!mount_private_tmpfs(dir.path.c_str(), "size=64k") || chdir(dir.path.c_str()) != 0) return cannot;
        if (c.assignment_there) write_whole_file("TALVOR.HST", old_assignment);
        fill_file_system(open("FILL", O_WRONLY | O_CREAT, 0644));
      } else {
        write_whole_file("TALVOR.HST", old_assignment);
        if (chmod("TALVOR.HST", 0444) != 0 || !drop_to_unprivileged_user()) return cannot;
      }
      const editor_run run = run_editor_with("\r9\rS");
      if (run.ended) return 201;
      if (file_exists("TRUEHULL.NEW")) return 202;
      if (c.assignment_there ? read_whole_file("TALVOR.HST") != old_assignment : file_exists("TALVOR.HST"))
        return 203;
      return run.error;
    });
    if (code == cannot) {
      skipped += skipped.empty() ? c.what : std::string("; ") + c.what;
      continue;
    }
    EXPECT_EQ(code, c.number);
  }
  if (!skipped.empty())
    GTEST_SKIP() << "cannot build the fixture here (private mounts, unprivileged user): " << skipped;
}

// A save backs up each of its two files that is there before the first write to either; a backup that
// cannot be made saves nothing, where the same save without it goes through.
TEST_F(editor_test, a_save_backs_up_its_files_first_or_saves_nothing) {
  const std::string old_assignment = le16_bytes({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  const std::string old_list(440, '\x5A');
  const std::vector<int> edited = {9, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  const std::string edited_assignment = le16_bytes({9, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  write_whole_file("TALVOR.HST", old_assignment);
  ASSERT_TRUE(run_editor_with("\r9\rS", {"--backup=numbered"}).ended);
  EXPECT_EQ(read_whole_file("TALVOR.HST.~1~"), old_assignment);
  EXPECT_EQ(names_in("."), (std::set<std::string>{"TALVOR.HST", "TALVOR.HST.~1~", "TRUEHULL.NEW"}));
  // Existing: numbered for the assignment. A save that changes nothing would make none, so slot 1 changes.
  ASSERT_TRUE(run_editor_with("\r5\rS", {"-b", "-S", ".old"}).ended);
  EXPECT_EQ(read_whole_file("TALVOR.HST.~2~"), edited_assignment);
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW.old"), ship_list_bytes_for(edited));

  constexpr int cannot = 230;
  const int code = run_in_child([&] {
    if (!mount_private_tmpfs(dir.path.c_str(), "size=64k") || chdir(dir.path.c_str()) != 0) return cannot;
    write_whole_file("TALVOR.HST", old_assignment);
    write_whole_file("TRUEHULL.NEW", old_list);
    fill_file_system(open("FILL", O_WRONLY | O_CREAT, 0644));
    const std::set<std::string> before = names_in(".");
    const editor_run failed = run_editor_with("\r9\rS", {"--backup=simple"});
    if (failed.ended || failed.error != err_disk_full) return 201;
    if (names_in(".") != before) return 202;
    if (read_whole_file("TALVOR.HST") != old_assignment || read_whole_file("TRUEHULL.NEW") != old_list)
      return 203;
    if (!run_editor_with("\r9\rS").ended || read_whole_file("TALVOR.HST") != edited_assignment) return 204;
    return 0;
  });
  if (code == cannot) GTEST_SKIP() << "cannot make a private mount namespace here";
  EXPECT_EQ(code, 0);
}

}  // namespace
