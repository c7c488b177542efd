// binfile.h: byte-addressed files under handle numbers 1..255, 1-based positions, and the directory lookup.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

inline constexpr int handle_limit = 255;

// The lowest handle number from 1 up that no open file holds; taking it reserves nothing.
int bin_next_handle(source_place where = source_place::current());

// Opens `name` under `handle`: read-write, else write-only, else read-only; creates an absent file,
// never shortens.
void bin_open(std::string_view name, int handle, source_place where = source_place::current());
// Opens the ordinary file `name` under `handle` as bin_open does, but never creates one: false, with
// nothing opened, when no ordinary file of that name exists (none at all, or a directory, say).
bool bin_open_if_present(std::string_view name, int handle, source_place where = source_place::current());
// As bin_open_if_present for a file that must exist: raises "File not found" when it does not.
void bin_open_existing(std::string_view name, int handle, source_place where = source_place::current());

// Closes its handle when it goes out of scope, so that a file is closed on every way out of a step.
struct bin_handle_guard {
  int handle;
  explicit bin_handle_guard(int h) : handle(h) {}
  bin_handle_guard(const bin_handle_guard&) = delete;
  bin_handle_guard& operator=(const bin_handle_guard&) = delete;
  ~bin_handle_guard();
};

// Reads n bytes at 1-based `position`; bytes past the end of the file read as 0. Advances the current
// position.
void bin_read_at(int handle, int32_t position, void* dest, int n,
                 source_place where = source_place::current());
// Writes n bytes at 1-based `position`, extending the file; a short write closes the file and raises
// "Disk full".
void bin_write_at(int handle, int32_t position, const void* src, int n,
                  source_place where = source_place::current());
// As bin_read_at / bin_write_at, at the current position.
void bin_read_next(int handle, void* dest, int n, source_place where = source_place::current());
void bin_write_next(int handle, const void* src, int n, source_place where = source_place::current());

// The current position of an open file, 1-based (1 right after the open).
int64_t bin_current_position(int handle, source_place where = source_place::current());

// Closes the file under `handle`; a number that names no open file is ignored.
void bin_close(int handle);
// Closes every open file (program end, fatal report).
void bin_close_all();

// The bare name of the first ordinary, non-hidden file matching `pattern` (may hold * and ?), or "".
std::string dir_lookup(std::string_view pattern, source_place where = source_place::current());

// `text` with the letters a..z made upper case, every other byte kept.
std::string ascii_upper(std::string_view text);

// The file-system path for a program's name: upper-cased, backslashes as separators, each component
// matched case-insensitively against what exists (an exact-case match preferred); missing ones stay
// upper case.
std::string resolve_path(std::string_view name);
