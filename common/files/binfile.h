// binfile.h: byte-addressed files under handle numbers 1..255: opening, transfers at 1-based positions,
// preparing a write, syncing and closing. How a name becomes a path is files/names.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

inline constexpr int handle_limit = 255;

// The lowest handle number from 1 up that no open file holds; taking it reserves nothing.
int bin_next_handle(source_place where = source_place::current());

// Opens `name` under `handle` for a save that rewrites it, and says whether it is new. A file that is there
// is written in place (its inode, owner, links and bytes beyond those written stay), opened read-write or
// write-only; one that is not is made under a hidden temporary name in the same directory (".NAME" then
// temporary_name_infix and the process id), which bin_sync_and_close turns into `name` once the file is
// on the medium, so that it appears whole or not at all. Refused here, before any byte: a target that is no
// ordinary file (a FIFO, a link to a device or to nothing) and a file this program may not write.
bool bin_open_to_rewrite(std::string_view name, int handle, source_place where = source_place::current());
inline constexpr std::string_view temporary_name_infix = ".partial-";
// As bin_open_as(name, handle, open_mode::existing), but for reading alone: nothing is created, written or
// changed.
void bin_open_for_reading(std::string_view name, int handle, source_place where = source_place::current());
// As bin_open_for_reading for a file a program can go without: false, with nothing opened, when no ordinary
// file of that name exists (none at all, or a directory, say).
bool bin_open_for_reading_if_present(std::string_view name, int handle,
                                     source_place where = source_place::current());
// Reads the first n bytes of the ordinary file `name` into `dest` (zeros past its end) for reading alone, its
// access time kept where the system lets it, and returns how many the file held; -1, with `dest` all zeros,
// when no ordinary file of that name is there or this program may not read it. For a run that compares what
// it would write with what a file holds and writes when it cannot tell, so that the write meets the reason.
// A link that the opens do not follow (another user's, files/os.h) raises "Path/File access error" here.
int bin_read_start_if_readable(std::string_view name, void* dest, int n,
                               source_place where = source_place::current());
// How a run opens a file that must exist, in one call whatever the run: `existing` opens the ordinary file
// read-write, else write-only, else read-only, and never creates one: "File not found" when nothing of that
// name exists, "Path/File access error" when what is there is no ordinary file (a FIFO, a device). Its dry
// run meets every refusal that open meets and keeps the access it would get, but never opens for writing: a
// read where the real open could not read fails as it would there, and bin_check_writable answers for the
// writes.
enum class open_mode : unsigned char { existing, dry_run };
// Opens the ordinary file `name` under `handle` as `mode` says; raises "File not found" when it is not there.
void bin_open_as(std::string_view name, int handle, open_mode mode,
                 source_place where = source_place::current());
// Before the first byte of a write: raises the reason when the file under `handle` cannot be written or its
// first `size` bytes would pass the file-size limit, and reserves room for them where the file system can,
// so that a full disk fails here.
void bin_prepare_write(int handle, int64_t size, source_place where = source_place::current());
// As bin_prepare_write, for the n bytes that a write at 1-based `position` will cover.
void bin_reserve_at(int handle, int32_t position, int n, source_place where = source_place::current());
// Whether the file under `handle` may be read: false for one its open could only write.
bool bin_can_read(int handle, source_place where = source_place::current());
// Raises what a write of n bytes at 1-based `position` to the file under `handle` would meet for this
// process's file-size limit ("Disk full", File too large), without writing or reserving anything: a write
// that would pass the limit fails before its first byte, not part-way. The preparations above ask it too;
// a run asks it alone where a backup must not be made for writes that cannot be.
void bin_check_size_limit(int handle, int32_t position, int n, source_place where = source_place::current());
// Raises what the first write to the file under `handle` would meet for want of access (a file the open
// could only read, a file or a medium the program may not write), without writing: a dry run's stand-in
// for its writes, so that it stops where a real run would.
void bin_check_writable(int handle, source_place where = source_place::current());
// Flushes the file under `handle` to the medium, then closes it; a new file of bin_open_to_rewrite then gets
// its name, never replacing one that appeared meanwhile. The directory is flushed too when the open created
// the file. Raises what the flush, the close or the naming reports; a file that did not get its name is
// removed.
void bin_sync_and_close(int handle, source_place where = source_place::current());
// Closes the file under `handle`, and removes it when it is still under its temporary name (a new file of
// bin_open_to_rewrite): a failed write of ours leaves no file behind that later runs would read as data.
void bin_close_discarding_new_empty(int handle);

// Closes its handle when it goes out of scope, so that a file is closed on every way out of a step.
struct bin_handle_guard {
  int handle;
  explicit bin_handle_guard(int h) : handle(h) {}
  bin_handle_guard(const bin_handle_guard&) = delete;
  bin_handle_guard& operator=(const bin_handle_guard&) = delete;
  ~bin_handle_guard();
};

// Reads n bytes at 1-based `position`; bytes past the end of the file read as 0. Advances the current
// position. Returns how many of the n bytes the file held when it was read.
int bin_read_at(int handle, int32_t position, void* dest, int n,
                source_place where = source_place::current());
// Writes n bytes at 1-based `position`, extending the file; a short write closes the file and raises
// "Disk full".
void bin_write_at(int handle, int32_t position, const void* src, int n,
                  source_place where = source_place::current());
// The length in bytes of the file under `handle` now.
int64_t bin_length(int handle, source_place where = source_place::current());
// As bin_read_at, at the current position.
void bin_read_next(int handle, void* dest, int n, source_place where = source_place::current());

// How many writes have put bytes into files since the program started; a run that compares it before and
// after knows whether it changed a file.
uint64_t bin_writes_made();

// The file under `handle` as a note names it: the path it was opened by, its directory made absolute.
std::string bin_note_path(int handle, source_place where = source_place::current());

// Closes the file under `handle`; a number that names no open file is ignored.
void bin_close(int handle);
// Closes every open file (program end, fatal report).
void bin_close_all();
