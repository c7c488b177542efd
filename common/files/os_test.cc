// os_test.cc: the two calls by which a file appears whole or not at all, which a save's new file and a
// backup share: the new file under a hidden name beside the one it is to take, and the rename that never
// replaces, on this file system and, by faults injected under strace, where no rename can refuse to replace.
#include "files/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

// Started again under strace by the fallback test with HOSTTOOLS_RENAME_HELPER naming a directory that
// holds A, B and TAKEN: renames A onto TAKEN, which must be refused and leave both, then A to FREE, and B
// onto a dangling link; exits with rename_helper_done when each went as it must, before any test runs.
constexpr int rename_helper_done = 100;

int rename_helper(const std::string& dir) {
  if (os_rename_not_replacing(dir + "/A", dir + "/TAKEN") != EEXIST) return 201;
  if (os_rename_not_replacing(dir + "/A", dir + "/FREE") != 0) return 202;
  if (os_rename_not_replacing(dir + "/B", dir + "/LINK") != EEXIST) return 203;
  return rename_helper_done;
}

const bool rename_helper_started = [] {
  if (const char* dir = std::getenv("HOSTTOOLS_RENAME_HELPER")) _exit(rename_helper(dir));
  return false;
}();

using os_test = scratch_dir_test;

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(os_test, a_new_file_is_made_beside_its_name_empty_with_the_modes_of_its_kind) {
  const std::string pid = std::to_string(static_cast<long>(getpid()));
  const struct {
    std::string path;
    os_temporary kind;
    std::string head;  // the name made, but for a random tail
    size_t random_tail;
    mode_t mode;
  } cases[] = {
      {"NAME", os_temporary::new_file, ".NAME.part-" + pid, 0, 0666 & ~current_umask()},
      {"SUB/DIR/NAME.EXT", os_temporary::new_file, "SUB/DIR/.NAME.EXT.part-" + pid, 0,
       0666 & ~current_umask()},
      {"NAME", os_temporary::private_copy, ".NAME.part-", 6, 0600},
      {"SUB/DIR/NAME.EXT", os_temporary::private_copy, "SUB/DIR/.NAME.EXT.part-", 6, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::filesystem::remove_all("SUB");
    std::filesystem::create_directories("SUB/DIR");
    std::string temporary;
    const int fd = os_create_temporary(c.path, ".part-", c.kind, temporary);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(temporary.substr(0, c.head.size()), c.head);
    EXPECT_EQ(temporary.size(), c.head.size() + c.random_tail);
    const struct stat st = stat_of(temporary);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(os_write_at(fd, 0, "ab", 2).err, 0);
    EXPECT_EQ(os_close_checked(fd), 0);
    EXPECT_FALSE(file_exists(c.path));
    os_remove(temporary);
  }
}

// A name of this process's own that is taken (by an earlier run of the same id, or by a link planted there)
// is passed over, never opened; when all are taken nothing is made.
TEST_F(os_test, a_new_file_never_takes_an_entry_that_is_there) {
  const std::string own = ".NAME.part-" + std::to_string(static_cast<long>(getpid()));
  write_whole_file(own, "left by an earlier run");
  ASSERT_EQ(symlink("ELSEWHERE", (own + "-2").c_str()), 0);
  std::string temporary;
  int fd = os_create_temporary("NAME", ".part-", os_temporary::new_file, temporary);
  ASSERT_GT(fd, 2);
  os_close(fd);
  EXPECT_EQ(temporary, own + "-3");
  EXPECT_EQ(read_whole_file(own), "left by an earlier run");
  EXPECT_FALSE(file_exists("ELSEWHERE"));

  for (int n = 4; n <= 100; ++n) write_whole_file(own + "-" + std::to_string(n), "");
  const std::set<std::string> before = names_in(".");
  temporary.clear();
  EXPECT_EQ(os_create_temporary("NAME", ".part-", os_temporary::new_file, temporary), -EEXIST);
  EXPECT_EQ(temporary, "");
  EXPECT_EQ(names_in("."), before);
}

// The rename refuses a name that is taken, whatever holds it, and leaves both entries as they were.
TEST_F(os_test, the_rename_never_replaces) {
  write_whole_file("NEW", "new");
  write_whole_file("TAKEN", "taken");
  ASSERT_EQ(symlink("NOWHERE", "LINK"), 0);
  std::filesystem::create_directory("DIR");
  for (const char* taken : {"TAKEN", "LINK", "DIR"}) EXPECT_EQ(os_rename_not_replacing("NEW", taken), EEXIST);
  EXPECT_EQ(read_whole_file("TAKEN"), "taken");
  EXPECT_EQ(os_rename_not_replacing("NEW", "FREE"), 0);
  EXPECT_EQ(read_whole_file("FREE"), "new");
  EXPECT_EQ(names_in("."), (std::set<std::string>{"DIR", "FREE", "LINK", "TAKEN"}));
}

// Where the file system has no rename that refuses to replace (a network one), a hard link does it; where it
// has no hard links either (vfat), a look first. Either way a taken name is kept and a free one taken.
TEST_F(os_test, without_a_rename_that_refuses_the_rename_still_never_replaces) {
  if (!strace_can_trace()) GTEST_SKIP() << "strace is missing or cannot trace here";
  const struct {
    const char* what;
    const char* injections;
    std::set<std::string> injected;  // the calls the faults must have met
  } cases[] = {
      {"no such rename", "-e inject=renameat2:error=EINVAL", {"renameat2"}},
      {"no such rename, no hard links",
       "-e inject=renameat2:error=ENOSYS -e inject=link,linkat:error=EPERM",
       {"renameat2", "link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("GAME");
    std::filesystem::create_directory("GAME");
    for (const char* name : {"A", "B", "TAKEN"}) write_whole_file(std::string("GAME/") + name, name);
    ASSERT_EQ(symlink("NOWHERE", "GAME/LINK"), 0);
    const traced_run run =
        run_self_under_strace("HOSTTOOLS_RENAME_HELPER=" + dir.path + "/GAME",
                              std::string("-e trace=renameat2,link,linkat ") + c.injections);
    EXPECT_EQ(run.status, rename_helper_done);
    EXPECT_EQ(run.injected, c.injected);
    EXPECT_EQ(read_whole_file("GAME/TAKEN"), "TAKEN");
    EXPECT_EQ(read_whole_file("GAME/FREE"), "A");
    EXPECT_EQ(names_in("GAME"), (std::set<std::string>{"B", "FREE", "LINK", "TAKEN"}));
  }
}

using os_links = scratch_dir_test;

// Makes a symbolic link `path` to `text` owned by `owner`; false where this process may not give it one.
bool link_of(const std::string& text, const std::string& path, uid_t owner) {
  return symlink(text.c_str(), path.c_str()) == 0 && lchown(path.c_str(), owner, static_cast<gid_t>(-1)) == 0;
}

// Which links the opens of data files follow: each link on the way must be this user's or its directory
// owner's, its text read from the link that was looked at, relative to the directory that holds it.
TEST_F(os_links, a_link_is_followed_only_when_it_is_the_users_or_the_directory_owners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links other owners";
  const uid_t other = 61111;
  const uid_t third = 61112;
  write_whole_file("FILE", "file");
  std::filesystem::create_directory("SUB");
  ASSERT_EQ(chown("SUB", other, static_cast<gid_t>(-1)), 0);
  ASSERT_TRUE(link_of("FILE", "OWN", geteuid()));
  ASSERT_TRUE(link_of("FILE", "FOREIGN", other));
  ASSERT_TRUE(link_of("FOREIGN", "CHAIN", geteuid()));
  ASSERT_TRUE(link_of("../FILE", "SUB/OWNERS", other));
  ASSERT_TRUE(link_of("../FILE", "SUB/THIRD", third));
  ASSERT_TRUE(link_of("SUB/OWNERS", "INTO_SUB", geteuid()));
  ASSERT_TRUE(link_of("NOWHERE", "DANGLING", geteuid()));
  ASSERT_TRUE(link_of("NOWHERE", "FOREIGN_DANGLING", other));
  const struct {
    const char* path;
    int err;  // 0: the file is opened
  } cases[] = {
      {"FILE", 0},
      {"OWN", 0},
      {"FOREIGN", os_foreign_link},
      {"CHAIN", os_foreign_link},
      {"SUB/OWNERS", 0},
      {"INTO_SUB", 0},
      {"SUB/THIRD", os_foreign_link},
      {"DANGLING", ENOENT},
      {"FOREIGN_DANGLING", os_foreign_link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const os_opened read_write = os_open_file(c.path, O_RDWR);
    const os_opened probe = os_probe_file(c.path, O_RDWR);
    const int copy = os_open_to_copy(c.path);
    for (const int fd : {read_write.fd, probe.fd, copy}) {
      if (c.err != 0) {
        EXPECT_EQ(fd, -c.err);
        continue;
      }
      ASSERT_GT(fd, 2);
      char bytes[4] = {};
      if (fd != probe.fd) {
        EXPECT_EQ(os_read_at(fd, 0, bytes, 4).count, 4);
        EXPECT_EQ(std::string(bytes, 4), "file");
      }
      os_close(fd);
    }
  }
  EXPECT_EQ(os_error_number(os_foreign_link, os_call::open), err_path_file_access);
  EXPECT_EQ(os_error_number(os_foreign_link, os_call::transfer), err_path_file_access);
  EXPECT_EQ(os_reason(os_foreign_link), foreign_link_reason);
  EXPECT_FALSE(os_is_access_refusal(os_foreign_link));
}

}  // namespace
