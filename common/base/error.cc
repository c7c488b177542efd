// error.cc: the system's error: raising it, its message texts, and the address of the failing call.
#include "base/error.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

struct message_row {
  int number;
  std::string_view text;
};

constexpr message_row message_table[] = {
    {err_illegal_function_call, "Illegal function call"},
    {err_out_of_memory, "Out of memory"},
    {err_out_of_string_space, "Out of string space"},
    {err_device_fault, "Device fault"},
    {err_bad_file_name_or_number, "Bad file name or number"},
    {err_file_not_found, "File not found"},
    {err_file_already_open, "File already open"},
    {err_device_io, "Device I/O error"},
    {err_disk_full, "Disk full"},
    {err_input_past_end, "Input past end of file"},
    {err_bad_record_number, "Bad record number"},
    {err_bad_file_name, "Bad file name"},
    {err_too_many_files, "Too many files"},
    {err_device_unavailable, "Device unavailable"},
    {err_permission_denied, "Permission denied"},
    {err_disk_not_ready, "Disk not ready"},
    {err_disk_media, "Disk-media error"},
    {err_path_file_access, "Path/File access error"},
    {err_path_not_found, "Path not found"},
};

// The file's base name, so that the address does not depend on where the tree was built.
std::string_view base_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// FNV-1a over the base name, folded to 16 bits: stable across builds and machines.
uint16_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

}  // namespace

void raise_error(int number, source_place where) { throw sys_error{number, where, {}}; }

void raise_error(int number, std::string note, source_place where) {
  throw sys_error{number, where, std::move(note)};
}

std::string_view error_message(int number) {
  for (const auto& row : message_table)
    if (row.number == number) return row.text;
  return "Unprintable error";
}

std::string error_address(const source_place& where) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X",
                static_cast<unsigned>(name_hash(base_name(where.file_name()))),
                static_cast<unsigned>(where.line() & 0xFFFFu));
  return text;
}
