// error.h: the system's error: every service raises it, each program's frame turns it into the fatal report
// and, when the failure is about a file, a line on standard error that names the file and why.
#pragma once
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string>
#include <string_view>
#include <version>

// The place of a call in the program. clang 14 has no std::source_location with libstdc++ 12, and libc++ 14
// not even the header, but the same builtins give the caller's file and line there.
#if defined(__cpp_lib_source_location)
using source_place = std::source_location;
#else
struct source_place {
  const char* file = "";
  unsigned line_number = 0;
  static constexpr source_place current(const char* f = __builtin_FILE(),
                                        unsigned l = __builtin_LINE()) noexcept {
    return source_place{f, l};
  }
  constexpr const char* file_name() const noexcept { return file; }
  constexpr unsigned line() const noexcept { return line_number; }
};
#endif

// Error numbers the services raise; their messages are in error_message.
enum : int {
  err_illegal_function_call = 5,
  err_out_of_memory = 7,
  err_out_of_string_space = 14,
  err_device_fault = 25,
  err_bad_file_name_or_number = 52,
  err_file_not_found = 53,
  err_file_already_open = 55,
  err_device_io = 57,
  err_disk_full = 61,
  err_input_past_end = 62,
  err_bad_record_number = 63,
  err_bad_file_name = 64,
  err_too_many_files = 67,
  err_device_unavailable = 68,
  err_permission_denied = 70,
  err_disk_not_ready = 71,
  err_disk_media = 72,
  err_path_file_access = 75,
  err_path_not_found = 76,
};

// What a failing service throws: the error number, the place of the failing call, and what the failure was
// about in a host's words ("/srv/game1/TALVOR.HST: Read-only file system"), "" when nothing needs saying.
struct sys_error {
  int number;
  source_place where;
  std::string note;
};

// What ends a program at once with an exit status and no fatal report: the normal end, or a failure that
// has already said on standard error why (an unusable terminal). Each program's frame catches it.
struct program_end {
  int status;
};

// Throws sys_error{number, where, ""}; `where` defaults to the caller's place.
[[noreturn]] void raise_error(int number, source_place where = source_place::current());
// Throws sys_error{number, where, note}.
[[noreturn]] void raise_error(int number, std::string note, source_place where = source_place::current());

// The message of error number n, "Unprintable error" for a number without one.
std::string_view error_message(int number);

// The place of a call as "XXXX:XXXX" (upper-case hex): a hash of the source file, then the line.
std::string error_address(const source_place& where);
