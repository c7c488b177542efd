// lock_test.cc: the game directory's lock.
#include "files/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <set>
#include <string>

#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

using lock_test = scratch_dir_test;

TEST_F(lock_test, the_directory_lock_keeps_a_second_holder_waiting_until_the_first_ends) {
  std::filesystem::create_directories("game");
  dir_lock("game", lock_kind::exclusive);
  // Another process cannot take it while this one holds it, and can once it is given up.
  auto other_can_lock = [] {
    return run_in_child([] {
      const int fd = open("game", O_RDONLY | O_DIRECTORY);
      return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    });
  };
  EXPECT_EQ(other_can_lock(), 0);
  dir_unlock();
  EXPECT_EQ(other_can_lock(), 1);
  EXPECT_EQ(names_in("game"), std::set<std::string>{});  // no lock file
}

// Readers share the lock; a writer holds it alone. What another process can take while this one holds
// each kind, tried without waiting. A forked child shares its parent's open directory, and with it the
// lock, so it lets go of its copy first and opens the directory afresh, as another program would.
TEST_F(lock_test, readers_share_the_lock_and_a_writer_holds_it_alone) {
  std::filesystem::create_directories("game");
  auto other_takes = [](lock_kind kind) {
    return run_in_child([kind] {
      dir_unlock();
      return dir_try_lock("game", kind) ? 1 : 0;
    });
  };
  const struct {
    lock_kind held, wanted;
    int taken;
  } cases[] = {
      {lock_kind::shared, lock_kind::shared, 1},
      {lock_kind::shared, lock_kind::exclusive, 0},
      {lock_kind::exclusive, lock_kind::shared, 0},
      {lock_kind::exclusive, lock_kind::exclusive, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held) * 2 + static_cast<int>(c.wanted));
    ASSERT_TRUE(dir_try_lock("game", c.held));
    EXPECT_EQ(other_takes(c.wanted), c.taken);
    dir_unlock();
    EXPECT_EQ(other_takes(c.wanted), 1);
  }
  // A lock that cannot be had now is not held afterwards, and a missing directory is an error.
  ASSERT_TRUE(dir_try_lock("game", lock_kind::shared));
  EXPECT_EQ(run_in_child([] {
              dir_unlock();
              if (dir_try_lock("game", lock_kind::exclusive)) return 1;
              return dir_try_lock("game", lock_kind::shared) ? 2 : 3;
            }),
            2);
  dir_unlock();
  EXPECT_EQ(error_number_of([] { dir_try_lock("nosuch", lock_kind::shared); }), err_path_not_found);
}

// A directory that can be entered and written but not read cannot be opened to hold a lock; the lock is
// then no reason to refuse a game directory that serves otherwise, of either kind.
TEST_F(lock_test, a_directory_that_cannot_be_read_is_used_without_the_lock) {
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir("game", 0333), 0);
  ASSERT_EQ(chmod("game", 0333), 0);  // neither its owner nor anyone else may read it
  constexpr int could_not_drop = 230;
  const int code = run_in_child([] {
    if (!drop_to_unprivileged_user()) return could_not_drop;
    if (!dir_try_lock("game", lock_kind::shared)) return 201;
    if (!dir_try_lock("game", lock_kind::exclusive)) return 202;
    dir_lock("game/", lock_kind::exclusive);
    dir_unlock();
    return 0;
  });
  if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(code, 0);
  // Other failures to open it are still failures.
  EXPECT_EQ(
      run_in_child([] { return error_number_of([] { dir_try_lock("game/nosuch", lock_kind::shared); }); }),
      err_path_not_found);
}

}  // namespace
