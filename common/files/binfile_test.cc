// binfile_test.cc: the file table, transfers at 1-based positions, and the errors that real faults of the
// file system raise through them.
#include "files/binfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "files/names.h"
#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

// Started again under strace by InterruptedCallsAreRetried with HOSTTOOLS_EINTR_HELPER naming a file: opens,
// writes and reads it, and exits before any test runs: 100 when every call came through whole, else the
// number of the error raised.
constexpr int eintr_helper_done = 100;

int eintr_helper(const char* path) {
  try {
    bin_open_as(path, 1, open_mode::existing);
    bin_write_at(1, 1, "0123456789", 10);
    char back[10];
    bin_read_at(1, 1, back, 10);
    return std::memcmp(back, "0123456789", 10) == 0 ? eintr_helper_done : 201;
  } catch (const sys_error& e) {
    return e.number;
  }
}

const bool eintr_helper_started = [] {
  if (const char* path = std::getenv("HOSTTOOLS_EINTR_HELPER")) _exit(eintr_helper(path));
  return false;
}();

using bin_file_test = scratch_dir_test;

using namespace std::string_literals;

TEST_F(bin_file_test, next_handle_is_the_lowest_free_number_and_reserves_nothing) {
  EXPECT_EQ(bin_next_handle(), 1);
  EXPECT_EQ(bin_next_handle(), 1);
  open_test_file("A", 1);
  open_test_file("B", 2);
  EXPECT_EQ(bin_next_handle(), 3);
  bin_close(1);
  EXPECT_EQ(bin_next_handle(), 1);
}

TEST_F(bin_file_test, all_handles_in_use_is_too_many_files) {
  for (int h = 1; h <= handle_limit; ++h) open_test_file("A", h);
  EXPECT_EQ(error_number_of([] { bin_next_handle(); }), err_too_many_files);
  bin_close(200);
  EXPECT_EQ(bin_next_handle(), 200);
}

TEST_F(bin_file_test, open_never_shortens_a_file_and_starts_at_its_first_byte) {
  write_whole_file("OLD.DAT", "abcdef");
  bin_open_as("OLD.DAT", 2, open_mode::existing);
  char first = 0;
  bin_read_next(2, &first, 1);  // the current position starts at byte 1
  EXPECT_EQ(first, 'a');
  bin_write_at(2, 2, "X", 1);
  bin_close(2);
  EXPECT_EQ(read_whole_file("OLD.DAT"), "aXcdef");
}

TEST_F(bin_file_test, open_refuses_bad_handles_and_names) {
  ASSERT_EQ(mkdir("SUBDIR", 0755), 0);
  write_whole_file("PLAIN", "x");
  open_test_file("HELD", 3);
  const struct {
    const char* what;
    int handle;
    std::string name;
    int number;
  } cases[] = {
      {"handle 0", 0, "A", err_bad_file_name_or_number},
      {"handle 256", 256, "A", err_bad_file_name_or_number},
      {"negative handle", -1, "A", err_bad_file_name_or_number},
      {"handle in use", 3, "A", err_file_already_open},
      {"empty name", 1, "", err_bad_file_name_or_number},
      {"star", 1, "A*.DAT", err_bad_file_name},
      {"question mark", 1, "A?", err_bad_file_name},
      {"NUL byte", 1, "A\0B"s, err_bad_file_name},
      {"over-long name", 1, std::string(300, 'A'), err_bad_file_name},
      {"missing directory", 1, "NOSUCH/A", err_path_not_found},
      {"missing directory, backslash", 1, "NOSUCH\\A", err_path_not_found},
      {"a file as the directory", 1, "PLAIN/A", err_path_not_found},
      {"a directory as the file", 1, "SUBDIR", err_path_file_access},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_number_of([&] { bin_open_to_rewrite(c.name, c.handle); }), c.number);
  }
  EXPECT_EQ(bin_next_handle(), 1);  // no failed open took a number
  EXPECT_EQ(names_in("."), (std::set<std::string>{"HELD", "PLAIN", "SUBDIR"}));
}

TEST_F(bin_file_test, reads_past_the_end_give_zero_bytes_and_leave_the_position_at_the_end) {
  write_whole_file("F", "abcdefghij");
  write_whole_file("EMPTY", "");
  bin_open_as("F", 1, open_mode::existing);
  bin_open_as("EMPTY", 2, open_mode::existing);
  const struct {
    int handle;
    int32_t position;
    int n;
    std::string bytes;
    int held;          // how many of them the file held, as the read tells
    std::string next;  // what a read at the current position gives right after
  } cases[] = {
      {1, 1, 4, "abcd", 4, "ef"},       {1, 9, 1, "i", 1, "j\0"s},
      {1, 10, 2, "j\0"s, 1, "\0\0"s},   {1, 11, 3, "\0\0\0"s, 0, "\0\0"s},
      {1, 50, 2, "\0\0"s, 0, "\0\0"s},  {1, INT32_MAX, 1, "\0"s, 0, "\0\0"s},
      {2, 1, 3, "\0\0\0"s, 0, "\0\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    std::string bytes(static_cast<size_t>(c.n), '\x55');
    EXPECT_EQ(bin_read_at(c.handle, c.position, bytes.data(), c.n), c.held);
    EXPECT_EQ(bytes, c.bytes);
    std::string next(2, '\x55');
    bin_read_next(c.handle, next.data(), 2);
    EXPECT_EQ(next, c.next);
  }
  EXPECT_EQ(read_whole_file("F").size(), 10u);  // reading never extends
}

TEST_F(bin_file_test, write_past_the_end_extends_the_file_with_a_zero_gap) {
  write_whole_file("F", "0123456789");
  bin_open_as("F", 1, open_mode::existing);
  bin_write_at(1, 101, "XY", 2);
  EXPECT_EQ(std::filesystem::file_size("F"), 102u);  // on disk before the close
  bin_close(1);
  EXPECT_EQ(read_whole_file("F"), "0123456789" + std::string(90, '\0') + "XY");
}

TEST_F(bin_file_test, next_reads_continue_at_the_current_position) {
  write_whole_file("F", "abcdef");
  bin_open_as("F", 1, open_mode::existing);
  char two[2];
  bin_read_next(1, two, 2);
  EXPECT_EQ(std::string(two, 2), "ab");
  bin_read_next(1, two, 2);
  EXPECT_EQ(std::string(two, 2), "cd");
  bin_write_at(1, 2, "XY", 2);  // a positioned transfer moves the current position too
  bin_read_next(1, two, 2);
  EXPECT_EQ(std::string(two, 2), "de");
  EXPECT_EQ(read_bytes(1, 6, 2), "f\0"s);  // the short read leaves it at the end
  bin_read_next(1, two, 2);
  EXPECT_EQ(std::string(two, 2), "\0\0"s);
  bin_close(1);
  EXPECT_EQ(read_whole_file("F"), "aXYdef");
}

TEST_F(bin_file_test, an_empty_transfer_neither_moves_nor_touches_the_file) {
  write_whole_file("F", "abc");
  bin_open_as("F", 1, open_mode::existing);
  read_bytes(1, 2, 1);
  bin_write_at(1, 50, "", 0);
  bin_read_at(1, 40, nullptr, 0);
  bin_read_next(1, nullptr, 0);
  char next = 0;
  bin_read_next(1, &next, 1);  // still just after the one-byte read
  EXPECT_EQ(next, 'c');
  EXPECT_EQ(read_whole_file("F"), "abc");
}

TEST_F(bin_file_test, transfers_refuse_closed_handles_bad_positions_and_negative_counts) {
  open_test_file("F", 1);
  char b[4] = {};
  const struct {
    const char* what;
    std::function<void()> call;
    int number;
  } cases[] = {
      {"read_at, not open", [&] { bin_read_at(2, 1, b, 1); }, err_bad_file_name_or_number},
      {"write_at, handle 0", [&] { bin_write_at(0, 1, b, 1); }, err_bad_file_name_or_number},
      {"read_next, handle 256", [&] { bin_read_next(256, b, 1); }, err_bad_file_name_or_number},
      {"read_next, negative handle", [&] { bin_read_next(-3, b, 1); }, err_bad_file_name_or_number},
      {"read_at, handle 300", [&] { bin_read_at(300, 1, b, 1); }, err_bad_file_name_or_number},
      {"read at 0", [&] { bin_read_at(1, 0, b, 1); }, err_bad_record_number},
      {"read at -1", [&] { bin_read_at(1, -1, b, 1); }, err_bad_record_number},
      {"write at 0", [&] { bin_write_at(1, 0, b, 1); }, err_bad_record_number},
      {"write at the lowest int", [&] { bin_write_at(1, INT32_MIN, b, 1); }, err_bad_record_number},
      {"empty read at 0", [&] { bin_read_at(1, 0, b, 0); }, err_bad_record_number},
      {"negative read count", [&] { bin_read_at(1, 1, b, -1); }, err_illegal_function_call},
      {"negative write count", [&] { bin_write_at(1, 1, b, -1); }, err_illegal_function_call},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_number_of(c.call), c.number);
  }
  EXPECT_EQ(read_whole_file("F"), "");
}

TEST_F(bin_file_test, close_frees_the_number_and_ignores_one_that_is_not_open) {
  for (int h : {1, 0, 256, -5}) bin_close(h);
  open_test_file("A", 1);
  open_test_file("B", 2);
  bin_close(1);
  char b = 0;
  EXPECT_EQ(error_number_of([&] { bin_read_at(1, 1, &b, 1); }), err_bad_file_name_or_number);
  bin_write_at(2, 1, "b", 1);  // the other file is still open
  open_test_file("C", 1);
  bin_close_all();
  EXPECT_EQ(bin_next_handle(), 1);
  EXPECT_EQ(error_number_of([&] { bin_read_at(2, 1, &b, 1); }), err_bad_file_name_or_number);
  EXPECT_EQ(read_whole_file("B"), "b");
}

TEST_F(bin_file_test, every_read_sees_the_bytes_written_before_it) {
  open_test_file("F", 1);
  open_test_file("F", 2);
  bin_write_at(1, 3, "xyz", 3);
  EXPECT_EQ(read_bytes(2, 1, 5), "\0\0xyz"s);
  EXPECT_EQ(read_whole_file("F"), "\0\0xyz"s);  // on disk before any close
}

// In a child with mounts of its own: RO becomes a read-only view of itself, SMALL a file system with room
// for two files of 64 KiB in all.
bool mount_small_and_read_only() {
  return mount_private_tmpfs("SMALL", "size=64k,nr_inodes=3") &&
         mount("RO", "RO", nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, "RO", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// The line that names the file after a fatal report: the file as resolved with its directory made absolute,
// and the system's reason in its own words.
TEST_F(bin_file_test, a_failure_about_a_file_names_the_file_and_the_reason) {
  ASSERT_EQ(mkdir("RO", 0755), 0);
  ASSERT_EQ(mkdir("SMALL", 0755), 0);
  write_whole_file("RO/OLD", "abc");
  const std::string here = std::filesystem::canonical(dir.path).string();
  EXPECT_EQ(error_note_of([] { bin_open_as("game1/talvor.hst", 1, open_mode::existing); }),
            "GAME1/TALVOR.HST: No such directory");
  EXPECT_EQ(error_note_of([] { bin_open_as("TALVOR.*", 1, open_mode::existing); }),
            "TALVOR.*: not a valid file name");
  std::filesystem::create_directories("PLANETS.EXE");
  EXPECT_EQ(error_note_of([] { bin_open_as("planets.exe", 1, open_mode::existing); }),
            here + "/PLANETS.EXE" + std::string(not_ordinary_note));
  EXPECT_EQ(error_note_of([] { bin_open_as(std::string_view("A\0B", 3), 1, open_mode::existing); }),
            R"('A'$'\0''B': not a valid file name)");
  std::filesystem::create_directories("Game1");
  EXPECT_EQ(error_note_of([] { bin_open_as("game1/talvor.hst", 1, open_mode::existing); }),
            "TALVOR.HST: No such file in " + here + "/Game1");
  constexpr int no_mounts = 231;
  const int code = run_in_child([&] {
    if (!mount_small_and_read_only()) return no_mounts;
    bin_open_as("RO/OLD", 1, open_mode::existing);
    if (error_note_of([] { bin_write_at(1, 1, "x", 1); }) != here + "/RO/OLD: Read-only file system")
      return 201;
    if (error_note_of([] { bin_open_to_rewrite("RO/NEW", 2); }) != here + "/RO/NEW: Read-only file system")
      return 202;
    return 0;
  });
  if (code == no_mounts) GTEST_SKIP() << "cannot make a private mount namespace here";
  EXPECT_EQ(code, 0);
}

// A write prepared with bin_prepare_write fails before its first byte when the file cannot take it, and a
// new file of the failing write is not left behind.
TEST_F(bin_file_test, a_prepared_write_fails_before_its_first_byte) {
  ASSERT_EQ(mkdir("SMALL", 0755), 0);
  constexpr int no_mounts = 231;
  const int code = run_in_child([&] {
    if (!make_full_file_system("SMALL", {{"OLD", "abc"}})) return no_mounts;
    if (!bin_open_to_rewrite("SMALL/NEW", 1)) return 201;
    if (error_number_of([] { bin_prepare_write(1, 440); }) != err_disk_full) return 202;
    bin_close_discarding_new_empty(1);
    if (names_in("SMALL") != std::set<std::string>{"FILL", "OLD"}) return 203;
    bin_open_as("SMALL/OLD", 1, open_mode::existing);
    bin_close_discarding_new_empty(1);
    if (read_whole_file("SMALL/OLD") != "abc") return 205;  // not ours to remove
    return 0;
  });
  if (code == no_mounts) GTEST_SKIP() << "cannot make a private mount namespace here";
  EXPECT_EQ(code, 0);
  // A file that can only be read fails the preparation for the reason its write access was refused.
  write_whole_file("RO", "abc");
  ASSERT_EQ(chmod("RO", 0444), 0);
  const int refused = run_in_child([] {
    if (!drop_to_unprivileged_user()) return 230;
    bin_open_as("RO", 1, open_mode::existing);
    return error_number_of([] { bin_prepare_write(1, 3); });
  });
  if (refused == 230) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(refused, err_path_file_access);
}

TEST_F(bin_file_test, sync_and_close_keeps_the_bytes_and_frees_the_handle) {
  EXPECT_TRUE(bin_open_to_rewrite("NEW", 1));
  bin_write_at(1, 1, "abc", 3);
  bin_sync_and_close(1);
  EXPECT_EQ(bin_next_handle(), 1);
  EXPECT_EQ(read_whole_file("NEW"), "abc");
  EXPECT_EQ(error_number_of([] { bin_sync_and_close(1); }), err_bad_file_name_or_number);
}

// What is there but no ordinary file never receives a byte: a FIFO would swallow it, a device fill it with
// whatever it gives, a link to nothing create a file where it points. The open says so and returns at once.
TEST_F(bin_file_test, a_write_target_that_is_no_ordinary_file_is_refused_at_its_open) {
  ASSERT_EQ(mkfifo("FIFO", 0666), 0);
  ASSERT_EQ(symlink("/dev/full", "FULL"), 0);
  ASSERT_EQ(symlink("NOWHERE", "DANGLING"), 0);
  const std::string here = std::filesystem::canonical(dir.path).string();
  const struct {
    const char* name;
    bool (*open)(std::string_view, int);
  } cases[] = {
      {"FIFO", [](std::string_view n, int h) { return (bin_open_as(n, h, open_mode::existing), true); }},
      {"FULL", [](std::string_view n, int h) { return (bin_open_as(n, h, open_mode::existing), true); }},
      {"FIFO", [](std::string_view n, int h) { return bin_open_to_rewrite(n, h); }},
      {"FULL", [](std::string_view n, int h) { return bin_open_to_rewrite(n, h); }},
      {"DANGLING", [](std::string_view n, int h) { return bin_open_to_rewrite(n, h); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.open(c.name, 1);
      ADD_FAILURE() << "opened";
    } catch (const sys_error& e) {
      EXPECT_EQ(e.number, err_path_file_access);
      EXPECT_EQ(e.note, here + "/" + c.name + std::string(not_ordinary_note));
    }
    EXPECT_EQ(bin_next_handle(), 1);
  }
  EXPECT_EQ(names_in("."), (std::set<std::string>{"DANGLING", "FIFO", "FULL"}));
}

// A file that is there is rewritten in place: the same inode, its links and its bytes beyond the write.
TEST_F(bin_file_test, a_rewrite_of_a_file_that_is_there_is_in_place) {
  write_whole_file("OLD", "abcdefgh");
  ASSERT_EQ(link("OLD", "LINK"), 0);
  struct stat before {};
  ASSERT_EQ(stat("OLD", &before), 0);
  EXPECT_FALSE(bin_open_to_rewrite("old", 1));  // found in any case, as every open finds its file
  bin_write_at(1, 1, "XY", 2);
  bin_sync_and_close(1);
  struct stat after {};
  ASSERT_EQ(stat("OLD", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_whole_file("LINK"), "XYcdefgh");
  EXPECT_EQ(names_in("."), (std::set<std::string>{"LINK", "OLD"}));
}

// A new file of a rewrite has no name until it is whole on the medium; one that fails never gets it, and a
// file another program made under that name meanwhile is not replaced.
TEST_F(bin_file_test, a_new_file_of_a_rewrite_gets_its_name_only_when_whole) {
  const std::string temporary = "." + std::string("NEW") + std::string(temporary_name_infix) +
                                std::to_string(static_cast<long>(getpid()));
  EXPECT_TRUE(bin_open_to_rewrite("new", 1));
  EXPECT_EQ(names_in("."), std::set<std::string>{temporary});
  bin_write_at(1, 1, "abc", 3);
  EXPECT_EQ(names_in("."), std::set<std::string>{temporary});
  bin_sync_and_close(1);
  EXPECT_EQ(names_in("."), std::set<std::string>{"NEW"});
  EXPECT_EQ(read_whole_file("NEW"), "abc");
  struct stat made {};
  ASSERT_EQ(stat("NEW", &made), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask) << "the mode a file created under its name gets";

  EXPECT_TRUE(bin_open_to_rewrite("GONE", 1));
  bin_write_at(1, 1, "abc", 3);
  bin_close_discarding_new_empty(1);
  EXPECT_TRUE(bin_open_to_rewrite("RACED", 1));
  write_whole_file("RACED", "theirs");
  EXPECT_EQ(error_number_of([] { bin_sync_and_close(1); }), err_path_file_access);
  EXPECT_EQ(bin_next_handle(), 1);
  EXPECT_EQ(read_whole_file("RACED"), "theirs");
  EXPECT_EQ(names_in("."), (std::set<std::string>{"NEW", "RACED"}));
}

// On a full file system a write fails as "Disk full", closes its file, and removes it when it is a new file
// still under its temporary name.
TEST_F(bin_file_test, a_write_to_a_full_file_system_is_disk_full_and_closes_the_file) {
  ASSERT_EQ(mkdir("SMALL", 0755), 0);
  constexpr int no_mounts = 231;
  const int code = run_in_child([] {
    if (!make_full_file_system("SMALL", {{"OLD", ""}})) return no_mounts;
    for (const int32_t position : {1, 5000}) {
      for (const char* name : {"SMALL/OLD", "SMALL/NEW"}) {
        if (std::string(name) == "SMALL/OLD")
          bin_open_as(name, 1, open_mode::existing);
        else
          bin_open_to_rewrite(name, 1);
        if (error_number_of([&] { bin_write_at(1, position, "ab", 2); }) != err_disk_full) return 201;
        if (bin_next_handle() != 1) return 202;
      }
      if (!file_exists("SMALL/OLD")) return 203;
      if (file_exists("SMALL/NEW")) return 204;
    }
    return 0;
  });
  if (code == no_mounts) GTEST_SKIP() << "cannot make a private mount namespace here";
  EXPECT_EQ(code, 0);
}

TEST_F(bin_file_test, a_write_that_stops_part_way_keeps_what_fit_and_is_disk_full) {
  write_whole_file("F", std::string(90, 'a'));
  const int code = run_in_child([] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};  // the file may grow to 100 bytes: the write below straddles that
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 201;
    bin_open_as("F", 1, open_mode::existing);
    const std::string thirty(30, 'b');
    const int number = error_number_of([&] { bin_write_at(1, 81, thirty.data(), 30); });
    if (bin_next_handle() != 1) return 202;  // the file was closed
    return number;
  });
  EXPECT_EQ(code, err_disk_full);
  EXPECT_EQ(read_whole_file("F"), std::string(80, 'a') + std::string(20, 'b'));
}

// A preparation for writes that would pass the file-size limit fails before any byte, with the error and
// the reason of the write that would have stopped part-way; one that ends at the limit passes.
TEST_F(bin_file_test, a_preparation_past_the_size_limit_fails_before_the_first_byte) {
  write_whole_file("F", std::string(90, 'a'));
  const int code = run_in_child([] {
    const rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 201;
    bin_open_as("F", 1, open_mode::existing);
    if (error_number_of([] { bin_reserve_at(1, 71, 30); }) != 0) return 202;
    if (error_number_of([] { bin_check_size_limit(1, 71, 30); }) != 0) return 203;
    if (error_number_of([] { bin_prepare_write(1, 101); }) != err_disk_full) return 204;
    if (!error_note_of([] { bin_check_size_limit(1, 81, 30); }).ends_with(": File too large")) return 205;
    return error_number_of([] { bin_reserve_at(1, 81, 30); });
  });
  EXPECT_EQ(code, err_disk_full);
  EXPECT_EQ(read_whole_file("F"), std::string(90, 'a'));
}

TEST_F(bin_file_test, no_descriptor_left_is_too_many_files) {
  write_whole_file("F", "");
  const int code = run_in_child([] {
    const int lowest_free = open("/dev/null", O_RDONLY);
    close(lowest_free);
    const rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 201;
    return error_number_of([] { bin_open_as("F", 1, open_mode::existing); });
  });
  EXPECT_EQ(code, err_too_many_files);
}

TEST_F(bin_file_test, a_failing_device_is_device_io_error) {
  ASSERT_EQ(symlink("/proc/self/mem", "MEM"), 0);  // offset 0 of the own memory is never mapped
  bin_open_as("MEM", 1, open_mode::existing);
  char b[4] = {};
  EXPECT_EQ(error_number_of([&] { bin_read_at(1, 1, b, 4); }), err_device_io);
  EXPECT_EQ(error_number_of([&] { bin_write_at(1, 1, b, 4); }), err_device_io);
}

TEST_F(bin_file_test, an_immutable_file_opens_for_reading_only) {
  write_whole_file("LOCKED", "abc");
  const std::string path = dir.path + "/LOCKED";
  if (std::system(("chattr +i " + path + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system or the privileges here do not allow chattr +i";
  std::string bytes;
  const int open_number = error_number_of([&] {
    bin_open_as("LOCKED", 1, open_mode::existing);
    bytes = read_bytes(1, 1, 3);
  });
  const int write_number = error_number_of([] { bin_write_at(1, 1, "x", 1); });
  bin_close(1);
  // Undone before any check, so that the scratch directory can always be removed.
  EXPECT_EQ(std::system(("chattr -i " + path).c_str()), 0);
  EXPECT_EQ(open_number, 0);
  EXPECT_EQ(bytes, "abc");
  EXPECT_EQ(write_number, err_path_file_access);
  EXPECT_EQ(read_whole_file("LOCKED"), "abc");
}

TEST_F(bin_file_test, file_modes_decide_the_access_an_unprivileged_user_gets) {
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  write_whole_file("RO", "abc");
  write_whole_file("WO", "abc");
  write_whole_file("NONE", "abc");
  ASSERT_EQ(mkdir("SHUT", 0555), 0);
  ASSERT_EQ(chmod("RO", 0444), 0);
  ASSERT_EQ(chmod("WO", 0222), 0);
  ASSERT_EQ(chmod("NONE", 0), 0);
  constexpr int could_not_drop = 230;
  const struct {
    const char* what;
    int (*body)();
    int number;
  } cases[] = {
      {"read-only file: opens, reads, refuses the write",
       [] {
         bin_open_as("RO", 1, open_mode::existing);
         if (read_bytes(1, 1, 3) != "abc") return 201;
         return error_number_of([] { bin_write_at(1, 1, "x", 1); });
       },
       err_path_file_access},
      {"write-only file: opens, writes, refuses the read",
       [] {
         bin_open_as("WO", 1, open_mode::existing);
         bin_write_at(1, 1, "x", 1);
         return error_number_of([] { read_bytes(1, 1, 1); });
       },
       err_path_file_access},
      {"no access at all",
       [] { return error_number_of([] { bin_open_as("NONE", 1, open_mode::existing); }); },
       err_path_file_access},
      {"a new file in a shut directory: the refusal, not the absence the fallbacks see",
       [] { return error_number_of([] { bin_open_to_rewrite("SHUT/NEW", 1); }); }, err_path_file_access},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int code = run_in_child([&] { return drop_to_unprivileged_user() ? c.body() : could_not_drop; });
    if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(code, c.number);
  }
  ASSERT_EQ(chmod("WO", 0644), 0);  // a write-only file is unreadable to its owner too, unless that is root
  EXPECT_EQ(read_whole_file("WO"), "xbc");
  EXPECT_FALSE(file_exists("SHUT/NEW"));
}

// What opening a file that must exist gave: the open's error and note, else what a one-byte read and the
// first write (in a dry run, its stand-in) meet.
struct open_outcome {
  int open_error = 0;
  std::string note;
  int read_error = 0;
  int write_error = 0;
};

open_outcome outcome_of(const char* name, open_mode mode) {
  open_outcome o;
  try {
    bin_open_as(name, 1, mode);
  } catch (const sys_error& e) {
    o.open_error = e.number;
    o.note = e.note;
    return o;
  }
  o.read_error = error_number_of([] {
    char byte;
    bin_read_at(1, 1, &byte, 1);
  });
  o.write_error = mode == open_mode::dry_run ? error_number_of([] { bin_check_writable(1); })
                                             : error_number_of([] { bin_write_at(1, 1, "x", 1); });
  bin_close(1);
  return o;
}

// A dry run's open asks what the real open needs: whatever the file, it meets the same refusal, and reads
// and writes meet what they meet after the real open; it changes nothing, and waits for no FIFO.
TEST_F(bin_file_test, a_dry_runs_open_meets_what_the_real_open_meets) {
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  for (const char* name : {"RW", "RO", "WO", "NONE"}) write_whole_file(name, "abc");
  ASSERT_EQ(chmod("RW", 0666), 0);
  ASSERT_EQ(chmod("RO", 0444), 0);
  ASSERT_EQ(chmod("WO", 0222), 0);
  ASSERT_EQ(chmod("NONE", 0), 0);
  ASSERT_EQ(mkdir("DIR", 0777), 0);
  ASSERT_EQ(mkfifo("FIFO", 0666), 0);
  ASSERT_EQ(symlink("/dev/null", "DEVICE"), 0);
  ASSERT_EQ(mkdir("SHUT", 0), 0);
  write_whole_file("SHUT/IN", "abc");
  constexpr int could_not_drop = 230;
  for (const char* name : {"RW", "RO", "WO", "NONE", "DIR", "FIFO", "DEVICE", "MISSING", "SHUT/IN", "RW/X"}) {
    SCOPED_TRACE(name);
    const int code = run_in_child([&] {
      if (!drop_to_unprivileged_user()) return could_not_drop;
      alarm(10);  // an open that waited at the FIFO would end the child here
      struct stat before {};
      lstat(name, &before);
      const open_outcome dry = outcome_of(name, open_mode::dry_run);
      struct stat after {};
      lstat(name, &after);
      if (after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_size != before.st_size) return 210;
      const open_outcome real = outcome_of(name, open_mode::existing);
      if (dry.open_error != real.open_error) return 211;
      if (dry.note != real.note) return 212;
      if (dry.read_error != real.read_error) return 213;
      if (dry.write_error != real.write_error) return 214;
      return 0;
    });
    if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(code, 0);
  }
  // The real open of a write-only file writes it; its owner, who may be this user, needs the read bit back.
  ASSERT_EQ(chmod("WO", 0644), 0);
  EXPECT_EQ(read_whole_file("WO"), "xbc");
  ASSERT_EQ(chmod("SHUT", 0755), 0);  // so that the scratch directory can be removed
}

// An open that must find a file finds an entry that is there but no ordinary file (a directory, a FIFO, a
// device) unusable, which is an access error and no missing file; one that may go without the file goes
// without it, opening nothing. The test holds the FIFO open for writing, so that no open of it could wait.
TEST_F(bin_file_test, an_entry_that_is_no_ordinary_file_is_no_missing_one) {
  ASSERT_EQ(mkdir("DIR", 0755), 0);
  ASSERT_EQ(mkfifo("FIFO", 0644), 0);
  const int fifo_writer = open("FIFO", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo_writer, 0);
  ASSERT_EQ(symlink("/dev/null", "DEVICE"), 0);
  write_whole_file("PLAIN", "abc");
  constexpr int absent = -1;  // the open answered false
  const struct {
    const char* name;
    int needed;    // what bin_open_as (existing) and bin_open_for_reading raise, 0 for an open file
    int optional;  // what bin_open_for_reading_if_present gives
  } cases[] = {
      {"NOSUCH", err_file_not_found, absent},
      {"DIR", err_path_file_access, absent},
      {"FIFO", err_path_file_access, absent},
      {"DEVICE", err_path_file_access, absent},
      {"PLAIN", 0, 0},
  };
  auto opened_or_absent = [](bool present) { return present ? 0 : absent; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_number_of([&] { bin_open_as(c.name, 1, open_mode::existing); }), c.needed);
    bin_close_all();
    EXPECT_EQ(error_number_of([&] { bin_open_for_reading(c.name, 1); }), c.needed);
    bin_close_all();
    EXPECT_EQ(opened_or_absent(bin_open_for_reading_if_present(c.name, 1)), c.optional);
    EXPECT_EQ(bin_next_handle(), c.optional == 0 ? 2 : 1);
    bin_close_all();
  }
  close(fifo_writer);
  EXPECT_FALSE(file_exists("NOSUCH"));
}

// A run that only reads leaves the access times of its files as they were, where the system lets it: the
// program owns the file, or is privileged. Elsewhere the open still works, and the read moves the time as
// any read does.
TEST_F(bin_file_test, a_reading_open_keeps_the_access_time_where_it_may) {
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const timespec old_times[2] = {{978307200, 0}, {UTIME_OMIT, 0}};  // access 2001-01-01, modification kept
  auto access_time = [](const char* path) {
    struct stat st {};
    stat(path, &st);
    return st.st_atim.tv_sec;
  };
  write_whole_file("CONTROL", "abc");
  write_whole_file("DATA", "abc");
  for (const char* path : {"CONTROL", "DATA"}) ASSERT_EQ(utimensat(AT_FDCWD, path, old_times, 0), 0);
  if (read_whole_file("CONTROL") != "abc" || access_time("CONTROL") == old_times[0].tv_sec)
    GTEST_SKIP() << "this file system does not move access times on reading";
  bin_open_for_reading("DATA", 1);
  EXPECT_EQ(read_bytes(1, 1, 3), "abc");
  bin_close(1);
  EXPECT_TRUE(bin_open_for_reading_if_present("data", 1));
  EXPECT_EQ(read_bytes(1, 1, 3), "abc");
  bin_close(1);
  EXPECT_EQ(access_time("DATA"), old_times[0].tv_sec);
  // Another owner's file: the system refuses to keep its access time, and the open goes on without.
  constexpr int could_not_drop = 230;
  const int code = run_in_child([] {
    if (!drop_to_unprivileged_user()) return could_not_drop;
    bin_open_for_reading("DATA", 1);
    return read_bytes(1, 1, 3) == "abc" ? 0 : 201;
  });
  if (code == could_not_drop) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(code, 0);
}

TEST_F(bin_file_test, full_and_write_protected_file_systems) {
  ASSERT_EQ(mkdir("RO", 0755), 0);
  ASSERT_EQ(mkdir("SMALL", 0755), 0);
  write_whole_file("RO/OLD", "abc");
  constexpr int no_mounts = 231;
  const struct {
    const char* what;
    int (*body)();
    int number;
  } cases[] = {
      {"a new file on a write-protected medium",
       [] { return error_number_of([] { bin_open_to_rewrite("RO/NEW", 1); }); }, err_permission_denied},
      {"a file there opens for reading; a write is refused as write-protected",
       [] {
         bin_open_as("RO/OLD", 1, open_mode::existing);
         if (read_bytes(1, 1, 3) != "abc") return 201;
         return error_number_of([] { bin_write_at(1, 1, "x", 1); });
       },
       err_permission_denied},
      {"no room for another file",
       [] {
         bin_open_to_rewrite("SMALL/A", 1);
         bin_open_to_rewrite("SMALL/B", 2);
         return error_number_of([] { bin_open_to_rewrite("SMALL/C", 3); });
       },
       err_too_many_files},
      {"a write larger than the room left",
       [] {
         write_whole_file("SMALL/BIG", "");
         bin_open_as("SMALL/BIG", 1, open_mode::existing);
         const std::string big(size_t{200} * 1024, 'x');
         const int number =
             error_number_of([&] { bin_write_at(1, 1, big.data(), static_cast<int>(big.size())); });
         if (bin_next_handle() != 1) return 202;
         struct stat st;
         if (stat("SMALL/BIG", &st) != 0 || st.st_size == 0) return 203;  // what fitted stays written
         return number;
       },
       err_disk_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int code = run_in_child([&] { return mount_small_and_read_only() ? c.body() : no_mounts; });
    if (code == no_mounts) GTEST_SKIP() << "cannot make a private mount namespace here";
    EXPECT_EQ(code, c.number);
  }
  EXPECT_EQ(read_whole_file("RO/OLD"), "abc");
  EXPECT_EQ(names_in("SMALL"), std::set<std::string>{});  // the mounts were the child's alone
}

TEST_F(bin_file_test, interrupted_calls_are_retried) {
  if (!strace_can_trace()) GTEST_SKIP() << "strace is missing or cannot trace here";
  const std::string file = dir.path + "/F";
  write_whole_file("F", "");
  // The first open, read and write of the file fail with EINTR, as when a signal arrives during the call.
  const traced_run run = run_self_under_strace(
      "HOSTTOOLS_EINTR_HELPER=" + file,
      "-P " + file +
          " -e trace=openat,pread64,pwrite64 -e inject=openat,pread64,pwrite64:error=EINTR:when=1");
  EXPECT_EQ(run.status, eintr_helper_done);
  EXPECT_EQ(run.injected, (std::set<std::string>{"openat", "pread64", "pwrite64"}));
  EXPECT_EQ(read_whole_file("F"), "0123456789");
}

TEST_F(bin_file_test, a_data_file_never_takes_a_standard_stream_number) {
  write_whole_file("F", "");
  const int code = run_in_child([] {
    close(0);
    bin_open_as("F", 1, open_mode::existing);
    if (fcntl(0, F_GETFD) != -1) return 201;  // descriptor 0 was taken
    bin_write_at(1, 1, "x", 1);
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_whole_file("F"), "x");
}

}  // namespace
