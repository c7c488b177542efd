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

using LockTest = scratch_dir_test;

TEST_F(LockTest, TheDirectoryLockKeepsASecondHolderWaitingUntilTheFirstEnds) {
  std::filesystem::create_directories("game");
  dir_lock("game");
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

}  // namespace
