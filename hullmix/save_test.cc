// save_test.cc: the save as a step of its own: what it writes, and what it does when the assignment file is
// no longer as it was loaded.
#include "hullmix/save.h"

#include <signal.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "hullmix/hullmix_test_support.h"
#include "process/way_out.h"
#include "testing/fault_test_support.h"

namespace {

using save_test = scratch_dir_test;

race_assignment assignment_of(const std::vector<int>& races) {
  race_assignment a{};
  for (int k = 1; k <= slot_count; ++k) a[k] = static_cast<int16_t>(races[k - 1]);
  return a;
}

bool held_now(int sig) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

TEST_F(save_test, a_save_over_what_was_loaded_writes_both_files_and_leaves_nothing_held) {
  hull_lists table{};
  fill_hull_table(table);
  const std::vector<int> races = {4, 0, 4, 4, 4, 4, 4, 4, 4, 4, 12};
  write_whole_file("TALVOR.HST", le16_bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) + "tail");
  const assignment_file_state loaded = read_assignment_file("TALVOR.HST");
  const save_outcome done = save_assignment_and_ship_list("", loaded, assignment_of(races), table, {});
  EXPECT_TRUE(done.saved);
  EXPECT_TRUE(done.found == loaded);
  EXPECT_EQ(read_whole_file("TALVOR.HST"), le16_bytes({4, 0, 4, 4, 4, 4, 4, 4, 4, 4, 12}) + "tail");
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW"), ship_list_bytes_for(races).substr(0, 400));
  EXPECT_EQ(bin_next_handle(), 1);
  EXPECT_FALSE(held_now(SIGTERM));
  EXPECT_FALSE(held_now(SIGUSR1));
}

// A save another program made since the load is found under the lock and not replaced: nothing is written
// and the caller learns what stands there now, to ask the host or to refuse.
TEST_F(save_test, a_changed_assignment_file_is_not_saved_over) {
  hull_lists table{};
  fill_hull_table(table);
  const std::string theirs = le16_bytes({8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8});
  const assignment_file_state loaded = read_assignment_file("TALVOR.HST");  // none there
  write_whole_file("TALVOR.HST", theirs);
  const save_outcome done = save_assignment_and_ship_list("", loaded, default_race_assignment(), table, {});
  EXPECT_FALSE(done.saved);
  EXPECT_TRUE(done.found == read_assignment_file("TALVOR.HST"));
  EXPECT_EQ(read_whole_file("TALVOR.HST"), theirs);
  EXPECT_FALSE(file_exists("TRUEHULL.NEW"));
  // Told what stands there, the caller may save over it.
  EXPECT_TRUE(save_assignment_and_ship_list("", done.found, default_race_assignment(), table, {}).saved);
  EXPECT_EQ(read_whole_file("TALVOR.HST"), le16_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW"), ship_list_bytes_for({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// A backup of the second file that cannot be made, for a reason that can be known before any copy (here a
// directory holding its name), fails the save before the first file's backup replaces an older one.
TEST_F(save_test, a_backup_that_cannot_be_made_leaves_the_older_backup_of_the_other_file) {
  hull_lists table{};
  fill_hull_table(table);
  const std::string stored = le16_bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  write_whole_file("TALVOR.HST", stored);
  write_whole_file("TALVOR.HST~", "older");
  write_whole_file("TRUEHULL.NEW", "ships");
  ASSERT_EQ(mkdir("TRUEHULL.NEW~", 0755), 0);
  const assignment_file_state loaded = read_assignment_file("TALVOR.HST");
  const std::set<std::string> before = names_in(".");
  const int number = error_number_of([&] {
    save_assignment_and_ship_list("", loaded, default_race_assignment(), table, {backup_kind::simple, "~"});
  });
  // Held on after the failure, for the report to come first; the way out lets the signals go.
  EXPECT_TRUE(held_now(SIGTERM));
  release_process_state();
  EXPECT_FALSE(held_now(SIGTERM));
  EXPECT_EQ(number, err_path_file_access);
  EXPECT_EQ(read_whole_file("TALVOR.HST~"), "older");
  EXPECT_EQ(read_whole_file("TALVOR.HST"), stored);
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW"), "ships");
  EXPECT_EQ(names_in("."), before);
  EXPECT_EQ(bin_next_handle(), 1);
}

}  // namespace
