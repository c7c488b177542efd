// backup_test.cc: the names backups take, the copy a backup is (every byte, the mode and the times, never
// a half-made one under its name), and the backups that cannot be made, which change nothing and which a dry
// run's check foresees where that can be known without writing.
#include "files/backup.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "files/names.h"
#include "files/os.h"
#include "process/signals.h"
#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

using backup_test = scratch_dir_test;

// The error a call raised: its number and note; number 0 when it raised none.
struct raised {
  int number = 0;
  std::string note;
};

raised raised_by(const std::function<void()>& call) {
  try {
    call();
  } catch (const sys_error& e) {
    return {e.number, e.note};
  }
  return {};
}

backup_settings settings_of(backup_kind kind, std::string suffix = "~") { return {kind, std::move(suffix)}; }

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Gives `path` these access and modification times, nanoseconds included.
void set_times(const std::string& path, time_t accessed, long accessed_ns, time_t modified,
               long modified_ns) {
  const struct timespec times[2] = {{accessed, accessed_ns}, {modified, modified_ns}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The name a backup gets, as the making of it says.
TEST_F(backup_test, the_next_backup_is_named_by_the_kind_and_the_numbered_ones_beside_the_file) {
  const struct {
    const char* what;
    std::vector<std::string> beside;  // entries next to RESOURCE.PLN before
    backup_settings settings;
    std::string expected;
  } cases[] = {
      {"no backup", {"RESOURCE.PLN.~1~"}, settings_of(backup_kind::none), ""},
      {"simple", {}, settings_of(backup_kind::simple), "RESOURCE.PLN~"},
      {"simple, another suffix", {}, settings_of(backup_kind::simple, ".orig"), "RESOURCE.PLN.orig"},
      {"simple, an empty suffix", {}, settings_of(backup_kind::simple, ""), "RESOURCE.PLN~"},
      {"simple, a suffix with a '/'", {}, settings_of(backup_kind::simple, "x/y"), "RESOURCE.PLN~"},
      {"simple beside numbered ones",
       {"RESOURCE.PLN.~4~"},
       settings_of(backup_kind::simple),
       "RESOURCE.PLN~"},
      {"the first numbered", {"RESOURCE.PLN~"}, settings_of(backup_kind::numbered), "RESOURCE.PLN.~1~"},
      {"one above the highest, not the first gap",
       {"RESOURCE.PLN.~1~", "RESOURCE.PLN.~3~"},
       settings_of(backup_kind::numbered),
       "RESOURCE.PLN.~4~"},
      {"numbers compared as numbers",
       {"RESOURCE.PLN.~9~", "RESOURCE.PLN.~10~"},
       settings_of(backup_kind::numbered),
       "RESOURCE.PLN.~11~"},
      {"entries that are no numbered backup of the file",
       {"RESOURCE.PLN.~07~", "RESOURCE.PLN.~0~", "RESOURCE.PLN.~x~", "RESOURCE.PLN.~~", "RESOURCE.PLN.~5",
        "RESOURCE.PLN.~5~~", "RESOURCE.PLNX.~8~", "PATCH.PLN.~6~", "resource.pln.~9~"},
       settings_of(backup_kind::numbered),
       "RESOURCE.PLN.~1~"},
      {"existing, without numbered ones",
       {"RESOURCE.PLN~"},
       settings_of(backup_kind::existing, ".old"),
       "RESOURCE.PLN.old"},
      {"existing, with numbered ones",
       {"RESOURCE.PLN.~2~"},
       settings_of(backup_kind::existing),
       "RESOURCE.PLN.~3~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("GAME");
    std::filesystem::create_directory("GAME");
    write_whole_file("GAME/RESOURCE.PLN", "x");
    for (const std::string& name : c.beside) write_whole_file("GAME/" + name, "old");
    EXPECT_EQ(make_backup(c.settings, "GAME/RESOURCE.PLN"), c.expected.empty() ? "" : "GAME/" + c.expected);
  }
}

// Every kind copies the file whole, across more than one block, with its mode and its times to the
// nanosecond, leaves the file as it was and no other entry behind.
TEST_F(backup_test, a_backup_is_the_whole_file_with_its_mode_and_times) {
  const std::string bytes = random_bytes(200'000, 7);
  const struct {
    backup_kind kind;
    const char* beside;  // a numbered backup there before, or ""
    const char* expected;
  } cases[] = {
      {backup_kind::simple, "", "PLANETS.EXE~"},
      {backup_kind::numbered, "", "PLANETS.EXE.~1~"},
      {backup_kind::existing, "", "PLANETS.EXE~"},
      {backup_kind::existing, "PLANETS.EXE.~1~", "PLANETS.EXE.~2~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::filesystem::remove_all("GAME");
    std::filesystem::create_directory("GAME");
    write_whole_file("GAME/PLANETS.EXE", bytes);
    if (*c.beside != '\0') write_whole_file(std::string("GAME/") + c.beside, "older");
    ASSERT_EQ(chmod("GAME/PLANETS.EXE", 0640), 0);
    set_times("GAME/PLANETS.EXE", 1'000'000'000, 123'456'789, 1'100'000'000, 987'654'321);
    std::set<std::string> expected_names = names_in("GAME");
    expected_names.insert(c.expected);

    EXPECT_EQ(make_backup(settings_of(c.kind), "GAME/PLANETS.EXE"), std::string("GAME/") + c.expected);
    EXPECT_EQ(names_in("GAME"), expected_names);
    // The times before the reads below move the access times.
    const std::string backup = std::string("GAME/") + c.expected;
    const struct stat original = stat_of("GAME/PLANETS.EXE");
    const struct stat copy = stat_of(backup);
    EXPECT_EQ(copy.st_mode, original.st_mode);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1'100'000'000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 987'654'321);
    EXPECT_EQ(copy.st_atim.tv_sec, 1'000'000'000);
    EXPECT_EQ(copy.st_atim.tv_nsec, 123'456'789);
    EXPECT_EQ(original.st_mtim.tv_nsec, 987'654'321);
    EXPECT_EQ(original.st_atim.tv_nsec, 123'456'789);  // copied without moving its access time
    EXPECT_TRUE(read_whole_file(backup) == bytes);
    EXPECT_TRUE(read_whole_file("GAME/PLANETS.EXE") == bytes);
    EXPECT_NE(copy.st_ino, original.st_ino);
  }
}

// A sparse file's backup has the same bytes and keeps the holes: it takes about as few blocks as the file.
TEST_F(backup_test, a_sparse_files_backup_keeps_its_holes) {
  constexpr off_t mib = off_t{1} << 20;
  const struct {
    const char* what;
    std::vector<off_t> data_at;  // where 4 KiB of data lie
    off_t length;
  } cases[] = {
      {"data, a hole, data, a hole to the end", {0, 8 * mib}, 16 * mib},
      {"a hole first, data at the end", {12 * mib - 4096}, 12 * mib},
      {"nothing but a hole", {}, 8 * mib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("GAME");
    std::filesystem::create_directory("GAME");
    const int fd = ::open("GAME/RESOURCE.PLN", O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < c.data_at.size(); ++i) {
      const std::string bytes = random_bytes(4096, static_cast<unsigned>(i + 1));
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), c.data_at[i]), 4096);
    }
    ASSERT_EQ(ftruncate(fd, c.length), 0);
    ASSERT_EQ(fsync(fd), 0);
    ::close(fd);
    const struct stat original = stat_of("GAME/RESOURCE.PLN");
    if (original.st_blocks * 512 >= original.st_size) GTEST_SKIP() << "the file system here keeps no holes";

    ASSERT_EQ(make_backup(settings_of(backup_kind::simple), "GAME/RESOURCE.PLN"), "GAME/RESOURCE.PLN~");
    const struct stat copy = stat_of("GAME/RESOURCE.PLN~");
    EXPECT_EQ(copy.st_size, original.st_size);
    EXPECT_LE(copy.st_blocks, original.st_blocks + 16);  // a few blocks of slack for the allocator
    EXPECT_TRUE(read_whole_file("GAME/RESOURCE.PLN~") == read_whole_file("GAME/RESOURCE.PLN"));
  }
}

// A copy that cannot have the file's group (its owner, who makes it, is no member of that group) keeps the
// set-user-id bit of the owner it shares, but not the set-group-id bit of the group it lacks.
TEST_F(backup_test, a_backup_keeps_the_set_id_bits_of_the_owner_and_group_it_has) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file a group its owner is not in";
  const uid_t uid = unprivileged_user_ids().uid;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  write_whole_file("FILE", "abc");
  ASSERT_EQ(chown("FILE", uid, 0), 0);
  ASSERT_EQ(chmod("FILE", 06754), 0);
  constexpr int could_not_drop = 230;
  const int code = run_in_child([] {
    if (!drop_to_unprivileged_user()) return could_not_drop;
    return make_backup(settings_of(backup_kind::simple), "FILE") == "FILE~" ? 0 : 201;
  });
  if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  ASSERT_EQ(code, 0);
  const struct stat copy = stat_of("FILE~");
  EXPECT_EQ(copy.st_uid, uid);
  EXPECT_NE(copy.st_gid, 0u);
  EXPECT_EQ(copy.st_mode & 07777, 04754u);
}

TEST_F(backup_test, a_simple_backup_replaces_the_older_one_a_numbered_one_never_replaces_any) {
  write_whole_file("TRUEHULL.NEW", "first");
  EXPECT_EQ(make_backup(settings_of(backup_kind::simple), "TRUEHULL.NEW"), "TRUEHULL.NEW~");
  write_whole_file("TRUEHULL.NEW", "second");
  EXPECT_EQ(make_backup(settings_of(backup_kind::simple), "TRUEHULL.NEW"), "TRUEHULL.NEW~");
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW~"), "second");

  write_whole_file("TRUEHULL.NEW.~2~", "two");
  for (const char* content : {"third", "fourth"}) {
    write_whole_file("TRUEHULL.NEW", content);
    make_backup(settings_of(backup_kind::numbered), "TRUEHULL.NEW");
  }
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW.~2~"), "two");
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW.~3~"), "third");
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW.~4~"), "fourth");
  EXPECT_EQ(read_whole_file("TRUEHULL.NEW~"), "second");
  EXPECT_EQ(names_in("."), (std::set<std::string>{"TRUEHULL.NEW", "TRUEHULL.NEW~", "TRUEHULL.NEW.~2~",
                                                  "TRUEHULL.NEW.~3~", "TRUEHULL.NEW.~4~"}));
}

using backup_pairs = scratch_dir_test;

// The backups of one run made together: when the second cannot get its name (a directory holds B~), the
// first does not keep one either, whatever it took the place of, and no copy is left under a hidden name.
TEST_F(backup_pairs, a_second_backup_that_cannot_be_named_takes_the_first_back) {
  const struct {
    const char* what;
    backup_kind first_kind;
    const char* older;  // the first file's older backup, nullptr for none
  } cases[] = {
      {"a simple backup over an older one", backup_kind::simple, "A~"},
      {"a simple backup under a free name", backup_kind::simple, nullptr},
      {"a numbered backup", backup_kind::numbered, "A.~1~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("G");
    ASSERT_TRUE(std::filesystem::create_directory("G"));
    write_whole_file("G/A", "new A");
    write_whole_file("G/B", "new B");
    if (c.older != nullptr) write_whole_file(std::string("G/") + c.older, "older A");
    ASSERT_TRUE(std::filesystem::create_directory("G/B~"));
    const std::set<std::string> before = names_in("G");
    const file_backup backups[] = {{settings_of(c.first_kind), "G/A"},
                                   {settings_of(backup_kind::simple), "G/B"}};
    const raised r = raised_by([&] { make_backups(backups); });
    EXPECT_EQ(r.number, err_path_file_access);
    EXPECT_NE(r.note.find("G/B~" + std::string(backup_failure_middle)), std::string::npos) << r.note;
    EXPECT_EQ(names_in("G"), before);
    if (c.older != nullptr) {
      EXPECT_EQ(read_whole_file(std::string("G/") + c.older), "older A");
    }
  }
}

// Where the listing cannot see the numbered backups (a directory this user may enter and write but not read),
// the rename alone keeps each of them: the backup takes the first number no entry holds.
TEST_F(backup_test, a_numbered_backup_passes_over_numbers_taken_since_the_listing) {
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // for the unprivileged user
  ASSERT_EQ(mkdir("G", 0755), 0);
  write_whole_file("G/FILE", "now");
  for (const char* taken : {"G/FILE.~1~", "G/FILE.~2~"}) write_whole_file(taken, taken);
  ASSERT_EQ(chmod("G", 0333), 0);
  constexpr int could_not_drop = 230;
  const int code = run_in_child([] {
    if (!drop_to_unprivileged_user()) return could_not_drop;
    return make_backup(settings_of(backup_kind::numbered), "G/FILE") == "G/FILE.~3~" ? 0 : 201;
  });
  ASSERT_EQ(chmod("G", 0755), 0);
  if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_whole_file("G/FILE.~1~"), "G/FILE.~1~");
  EXPECT_EQ(read_whole_file("G/FILE.~2~"), "G/FILE.~2~");
  EXPECT_EQ(read_whole_file("G/FILE.~3~"), "now");
  EXPECT_EQ(names_in("G"), (std::set<std::string>{"FILE", "FILE.~1~", "FILE.~2~", "FILE.~3~"}));
}

TEST_F(backup_test, no_backup_of_a_file_that_is_not_there_nor_when_none_is_asked) {
  for (const backup_kind kind : {backup_kind::simple, backup_kind::numbered, backup_kind::existing}) {
    EXPECT_EQ(make_backup(settings_of(kind), "TALVOR.HST"), "");
    EXPECT_EQ(raised_by([&] { check_backup(settings_of(kind), "TALVOR.HST"); }).number, 0);
  }
  write_whole_file("TALVOR.HST", "abc");
  EXPECT_EQ(make_backup(settings_of(backup_kind::none), "TALVOR.HST"), "");
  EXPECT_EQ(names_in("."), std::set<std::string>{"TALVOR.HST"});
}

// A backup is named after the file as it is spelt on disk, found as the file services find it.
TEST_F(backup_test, a_backup_follows_the_name_as_found_on_disk) {
  std::filesystem::create_directory("Game1");
  write_whole_file("Game1/talvor.hst", "abc");
  EXPECT_EQ(make_backup(settings_of(backup_kind::simple), "game1\\TALVOR.HST"), "Game1/talvor.hst~");
  EXPECT_EQ(make_backup(settings_of(backup_kind::numbered), "GAME1/Talvor.Hst"), "Game1/talvor.hst.~1~");
  EXPECT_EQ(names_in("Game1"), (std::set<std::string>{"talvor.hst", "talvor.hst~", "talvor.hst.~1~"}));
}

// A backup that cannot be made raises, naming the backup, and leaves the directory as it was; the dry run's
// check raises the same where the fault can be known without writing, and nothing where it cannot.
TEST_F(backup_test, a_backup_that_cannot_be_made_changes_nothing_and_the_check_foresees_it) {
  const std::string here = absolute_dir("");
  enum class fixture {
    plain,
    read_only_directory,
    unreadable_file,
    fifo,
    directory_in_the_way,
    read_only_mount,
    full
  };
  const struct {
    const char* what;
    fixture kind;
    backup_kind backups;
    std::string backup;  // the backup the note names
    std::string reason;  // after the backup's note middle
    int number;
    bool foreseen;             // the check raises it too
    std::string suffix = "~";  // a simple backup's
  } cases[] = {
      {"a directory that refuses a new entry", fixture::read_only_directory, backup_kind::simple, "G/FILE~",
       "Permission denied", err_path_file_access, true},
      {"a file that cannot be read", fixture::unreadable_file, backup_kind::numbered, "G/FILE.~1~",
       here + "/G/FILE: Permission denied", err_path_file_access, true},
      {"a FIFO", fixture::fifo, backup_kind::simple, "G/FILE~",
       here + "/G/FILE" + std::string(backup_not_ordinary), err_path_file_access, true},
      {"a simple backup's name held by a directory", fixture::directory_in_the_way, backup_kind::existing,
       "G/FILE~", "Is a directory", err_path_file_access, true},
      {"a suffix that makes the name too long", fixture::plain, backup_kind::simple,
       "G/FILE" + std::string(300, 'x'), "File name too long", err_bad_file_name, true,
       std::string(300, 'x')},
      {"a read-only file system", fixture::read_only_mount, backup_kind::numbered, "G/FILE.~1~",
       "Read-only file system", err_permission_denied, true},
      {"a full file system", fixture::full, backup_kind::simple, "G/FILE~", "No space left on device",
       err_disk_full, false},
  };
  constexpr int cannot = 230;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // for the unprivileged user
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("G");
    ASSERT_EQ(mkdir("G", 0755), 0);
    const int code = run_in_child([&] {
      const std::string bytes = random_bytes(20'000, 3);
      switch (c.kind) {
        case fixture::plain: write_whole_file("G/FILE", bytes); break;
        case fixture::read_only_directory:
        case fixture::unreadable_file:
          write_whole_file("G/FILE", bytes);
          if (chmod("G/FILE", c.kind == fixture::unreadable_file ? 0200 : 0644) != 0 ||
              chmod("G", c.kind == fixture::read_only_directory ? 0555 : 0777) != 0 ||
              !drop_to_unprivileged_user())
            return cannot;
          break;
        case fixture::fifo:
          if (mkfifo("G/FILE", 0644) != 0) return cannot;
          break;
        case fixture::directory_in_the_way:
          write_whole_file("G/FILE", bytes);
          if (mkdir("G/FILE~", 0755) != 0) return cannot;
          write_whole_file("G/FILE~/KEEP", "keep");
          break;
        case fixture::read_only_mount:
          if (!mount_private_tmpfs("G", "size=64k")) return cannot;
          write_whole_file("G/FILE", bytes);
          if (mount(nullptr, "G", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return cannot;
          break;
        case fixture::full:
          if (!make_full_file_system("G", {{"FILE", bytes}})) return cannot;
          break;
      }
      const std::set<std::string> before = names_in("G");
      const std::string note = here + "/" + c.backup + std::string(backup_failure_middle) + c.reason;
      const backup_settings settings = settings_of(c.backups, c.suffix);
      const raised check = raised_by([&] { check_backup(settings, "G/FILE"); });
      if (c.foreseen ? (check.number != c.number || check.note != note) : check.number != 0) return 201;
      const raised made = raised_by([&] { make_backup(settings, "G/FILE"); });
      if (made.number != c.number) return 202;
      if (made.note != note) return 203;
      if (names_in("G") != before) return 204;
      if (c.kind != fixture::fifo && c.kind != fixture::unreadable_file && read_whole_file("G/FILE") != bytes)
        return 205;
      return 0;
    });
    std::filesystem::permissions("G", std::filesystem::perms::all);
    if (code == cannot)
      GTEST_SKIP() << "cannot build the fixture here (private mounts, an unprivileged user)";
    EXPECT_EQ(code, 0);
  }
}

// The check of a backup that can be made creates nothing and leaves the file's times alone.
TEST_F(backup_test, the_check_of_a_backup_that_can_be_made_changes_nothing) {
  write_whole_file("RESOURCE.PLN", random_bytes(5000, 9));
  write_whole_file("RESOURCE.PLN.~1~", "old");
  set_times("RESOURCE.PLN", 1'000'000'000, 5, 1'000'000'100, 6);
  for (const backup_kind kind : {backup_kind::simple, backup_kind::numbered, backup_kind::existing}) {
    EXPECT_EQ(raised_by([&] { check_backup(settings_of(kind), "RESOURCE.PLN"); }).number, 0);
  }
  EXPECT_EQ(names_in("."), (std::set<std::string>{"RESOURCE.PLN", "RESOURCE.PLN.~1~"}));
  const struct stat st = stat_of("RESOURCE.PLN");
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_atim.tv_nsec, 5);
}

// A file's backup is made at the first of a run's writes to it and not again; a dry run only asks. The copy
// runs with the ending signals blocked and then gives back only its own block, not a hold of the caller's.
TEST_F(backup_test, a_backup_is_made_once_before_the_first_write_and_a_dry_run_makes_none) {
  write_whole_file("F", "one");
  file_backup real{{backup_kind::numbered, "~"}, "F"};
  back_up_before_first_write(real);
  write_whole_file("F", "two");
  back_up_before_first_write(real);
  EXPECT_EQ(read_whole_file("F.~1~"), "one");
  file_backup dry{{backup_kind::simple, "~"}, "F", true};
  back_up_before_first_write(dry);
  EXPECT_TRUE(dry.done);
  file_backup none{{backup_kind::none, "~"}, "F"};
  back_up_before_first_write(none);
  EXPECT_EQ(names_in("."), (std::set<std::string>{"F", "F.~1~"}));

  const int code = run_in_child([] {
    const auto interrupt_blocked = [] {
      sigset_t now;
      sigprocmask(SIG_BLOCK, nullptr, &now);
      return sigismember(&now, SIGINT) == 1;
    };
    file_backup alone{{backup_kind::numbered, "~"}, "F"};
    back_up_before_first_write(alone);
    if (interrupt_blocked()) return 201;
    signals_hold();
    file_backup held{{backup_kind::numbered, "~"}, "F"};
    back_up_before_first_write(held);
    if (!interrupt_blocked()) return 202;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(names_in("."), (std::set<std::string>{"F", "F.~1~", "F.~2~", "F.~3~"}));
}

}  // namespace
