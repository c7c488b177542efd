// errors_test.cc: the error messages, the address of the failing call, and the table from the operating
// system's error codes to the system's errors for the faults this machine cannot be made to produce.
#include <cerrno>
#include <cstdio>

#include "base/error.h"
#include "files/os.h"
#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

TEST(error_messages, every_number_has_its_text_and_others_are_unprintable) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {14, "Out of string space"},
      {25, "Device fault"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {0, "Unprintable error"},
      {-1, "Unprintable error"},
      {54, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(error_message(c.number), c.text);
  }
}

TEST(error_raise, carries_the_number_and_the_callers_place) {
  const int line = __LINE__ + 2;
  try {
    raise_error(err_disk_full);
    FAIL() << "raise_error returned";
  } catch (const sys_error& e) {
    EXPECT_EQ(e.number, err_disk_full);
    EXPECT_EQ(e.where.line(), static_cast<unsigned>(line));
  }
}

TEST(error_address, names_the_file_by_a_hash_and_the_line_in_upper_case_hex) {
  const auto first = source_place::current();
  const auto second = source_place::current();
  const std::string a = error_address(first);
  const std::string b = error_address(second);
  EXPECT_TRUE(is_address_form(a)) << a;
  char line[8];
  std::snprintf(line, sizeof line, "%04X", first.line());
  EXPECT_EQ(a.substr(5), line);
  EXPECT_EQ(a.substr(0, 4), b.substr(0, 4));  // one file, one hash
  EXPECT_NE(a, b);
  EXPECT_EQ(error_address(first), a);
  EXPECT_NE(error_address(source_place{}).substr(0, 4), a.substr(0, 4));  // another file name
}

// Hosts quote the address, so its value is part of the interface: the hash of this file's base name, and
// the whole address of a place without a file, pinned to what every build on every machine gives.
TEST(error_address, is_pinned_to_its_value) {
  const auto here = source_place::current();
  char line[8];
  std::snprintf(line, sizeof line, "%04X", here.line());
  EXPECT_EQ(error_address(here), std::string("E03D:") + line);
  EXPECT_EQ(error_address(source_place{}), "1CD9:0000");
}

// Most faults behind these errno values need hardware or another program; the faults that can be made
// here (full, write-protected and missing places, refused access, no descriptors left) are in
// binfile_test.cc.
TEST(errno_table, maps_each_kind_of_call) {
  const struct {
    int err;
    os_call call;
    int number;
  } cases[] = {
      {EROFS, os_call::open, err_permission_denied},       // write-protected medium
      {ETXTBSY, os_call::open, err_permission_denied},     // a running program's file
      {EAGAIN, os_call::transfer, err_permission_denied},  // a region locked by another program
      {ENOSPC, os_call::open, err_too_many_files},         // the directory cannot take a new file
      {ENOSPC, os_call::transfer, err_disk_full},         {EDQUOT, os_call::open, err_too_many_files},
      {EDQUOT, os_call::transfer, err_disk_full},         {EFBIG, os_call::transfer, err_disk_full},
      {ENFILE, os_call::open, err_too_many_files},        {ENXIO, os_call::open, err_device_unavailable},
      {ENODEV, os_call::open, err_device_unavailable},    {ENOMEDIUM, os_call::open, err_disk_not_ready},
      {EMEDIUMTYPE, os_call::transfer, err_disk_media},   {ENOMEM, os_call::open, err_out_of_memory},
      {EILSEQ, os_call::open, err_bad_file_name},         {EINVAL, os_call::open, err_bad_file_name},
      {EHWPOISON, os_call::open, err_path_file_access},  // unlisted: any other refusal of an open
      {EHWPOISON, os_call::transfer, err_device_io},     // unlisted: any other failure of the device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.err << ", call " << static_cast<int>(c.call));
    EXPECT_EQ(os_error_number(c.err, c.call), c.number);
  }
}

TEST(errno_table, only_access_refusals_try_a_narrower_access) {
  for (int err : {EACCES, EPERM, EROFS, ETXTBSY}) EXPECT_TRUE(os_is_access_refusal(err)) << err;
  for (int err : {ENOENT, EISDIR, EMFILE, ENOTDIR, EIO}) EXPECT_FALSE(os_is_access_refusal(err)) << err;
}

}  // namespace
