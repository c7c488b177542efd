// os.h: the one place that calls the operating system for files: opening, positioned transfers, closing,
// looking at directories, and turning the system's error codes into this system's error numbers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The kind of service a failing system call served; the same errno can mean different things for each.
enum class os_call : unsigned char { open, transfer };

// This system's error number for errno value `err` from a call of kind `call`.
int os_error_number(int err, os_call call);

// True for an errno by which an open was refused for lack of access rights (a narrower access may work).
bool os_is_access_refusal(int err);

// Opens `path` with open(2) `flags`; returns the descriptor, never 0, 1 or 2, or -errno.
int os_open(const std::string& path, int flags);

// The errno-like code of an open that met a symbolic link it does not follow: the data files' opens
// (os_open_file, os_probe_file, os_open_to_copy) follow a link that names the file itself only when it
// belongs to this process's effective user or to the owner of the directory that holds it, the kernel's
// rule for sticky directories (fs.protected_symlinks) applied to every directory, and every link such a
// link leads to by the same rule. The directories on the way are followed as the system follows them. Its
// error number is "Path/File access error", its reason foreign_link_reason; it is no access refusal.
inline constexpr int os_foreign_link = 0x10000;
inline constexpr std::string_view foreign_link_reason = "another user's link: not followed";

// What a path or a descriptor stands for.
enum class os_entry_kind : unsigned char { regular, directory, other };

// A data file as os_open_file opened it.
struct os_opened {
  int fd;  // the descriptor, never 0, 1 or 2; -errno when the open or the look at what it opened failed
  os_entry_kind kind;
};

// Opens `path` with open(2) `flags` without waiting: an ordinary open of a FIFO without a writer, or of a
// device, would block. The descriptor of an ordinary file is made blocking again; any other keeps O_NONBLOCK,
// so that no transfer on it waits either. O_NOATIME in `flags` is dropped when the system refuses it (the
// file has another owner). A look at the descriptor that fails fails the open: what cannot be seen is not
// taken for missing.
os_opened os_open_file(const std::string& path, int flags);
// What os_open_file(path, flags) would meet, found without opening for writing: -errno for what that open
// would be refused, else a descriptor that reads (keeping the access time where it may) where `flags`
// read, and does nothing where they only write (reads through it meet EBADF, as through a write-only
// descriptor), or one that does nothing when `path` is no ordinary file. Changes nothing and waits for
// nothing.
os_opened os_probe_file(const std::string& path, int flags);

// The outcome of a transfer: the bytes moved, and the errno that stopped it (0 when it ran to its end).
struct os_transfer {
  int64_t count;
  int err;
};

// Reads up to n bytes at `offset`; fewer only at the end of the file or on an error.
os_transfer os_read_at(int fd, int64_t offset, void* dest, size_t n);
// Writes n bytes at `offset`, retrying short writes; a write that stores nothing more stops with ENOSPC.
os_transfer os_write_at(int fd, int64_t offset, const void* src, size_t n);
// Where the next bytes the file open as `fd` holds (not a hole) start at or after `offset`, or -errno:
// -ENXIO when only a hole or the end of the file follows, -EINVAL (among others) where the file system
// cannot tell holes apart.
int64_t os_next_data(int fd, int64_t offset);
// Where the next hole of the file open as `fd` (its end counts as one) starts at or after `offset`, or
// -errno as os_next_data.
int64_t os_next_hole(int fd, int64_t offset);
// Gives the file open as `fd`, a copy this process has just made, the length `length`, leaving what lies
// past the bytes it holds a hole; returns 0 or the errno. It never shortens: a longer file is left alone.
int os_extend_to(int fd, int64_t length);
// Closes a descriptor; errors are ignored, since nothing is buffered.
void os_close(int fd);

// True when something (a dangling symbolic link included) exists at `path`.
bool os_entry_exists(const std::string& path);
// 0 when something (a dangling symbolic link included) exists at `path`, else the errno of lstat(2):
// ENOENT or ENOTDIR when nothing is there, any other when the system could not look.
int os_entry_status(const std::string& path);
// Looks at what `path` ("" for the current directory) leads to through symbolic links: 0 with its kind, or
// the errno of stat(2).
int os_kind_of(const std::string& path, os_entry_kind& kind);
// True when `path` leads (through symbolic links) to an ordinary file.
bool os_is_regular_file(const std::string& path);
// The entry names of directory `path` without "." and "..", in byte order; returns 0 or the errno. Leaves
// the directory's access time as it was where the system lets it.
int os_list_directory(const std::string& path, std::vector<std::string>& names);

// True when `path` ("" for the current directory) leads (through symbolic links) to a directory.
bool os_is_directory(const std::string& path);
// The size of the file open as `fd`, or -errno.
int64_t os_descriptor_size(int fd);
// The absolute form of the directory `path` ("" for the current one), with symbolic links resolved; `path`
// itself when it cannot be resolved.
std::string os_absolute_directory(const std::string& path);
// The system's reason for errno `err` in plain words ("Read-only file system").
std::string os_reason(int err);

// EFBIG when a write that reaches `end` bytes into a file would pass this process's file-size limit
// (RLIMIT_FSIZE), as the write itself would fail there part-way; else 0.
int os_size_limit_refusal(int64_t end);
// Reserves room for the `size` bytes of `fd` from `offset` on without changing its length; returns 0 or the
// errno. A file system that cannot reserve is no failure: the write itself will tell.
int os_reserve_at(int fd, int64_t offset, int64_t size);
// Flushes `fd`'s data to the medium; returns 0 or the errno.
int os_sync(int fd);
// Flushes the entries of directory `path` ("" for the current one) to the medium; returns 0 or the errno. A
// directory this process may not read cannot be flushed and is left to the file system (0).
int os_sync_directory(const std::string& path);
// Closes a descriptor and returns 0 or the errno of the close, which can report a failed deferred write.
int os_close_checked(int fd);
// Removes the entry `path`; errors are ignored.
void os_remove(const std::string& path);
// Opens directory `path` ("" for the current one) for a lock on it; returns the descriptor or -errno.
int os_open_directory(const std::string& path);
// Takes a flock on `fd`, exclusive or shared (or turns the one held into that kind). With `wait` false it
// returns EWOULDBLOCK at once when another process holds a lock that conflicts; returns 0 or the errno.
int os_flock(int fd, bool exclusive, bool wait);
// Whether this process may write the file `path` (its effective identity, the file's modes and flags, a
// read-only mount); returns 0 or the errno a write open would meet.
int os_write_access(const std::string& path);

// What a backup keeps of a file besides its bytes.
struct os_time {
  int64_t seconds;
  int64_t nanoseconds;
};
struct os_file_facts {
  bool regular;    // an ordinary file
  unsigned mode;   // the permission bits, the set-id and sticky bits among them
  unsigned owner;  // user and group
  unsigned group;
  os_time accessed;  // the access and modification times
  os_time modified;
};

// Opens `path` for reading alone to copy it: never waits on a FIFO, and leaves the access time as it was
// where this process may; returns the descriptor or -errno.
int os_open_to_copy(const std::string& path);
// What `fd` is: its kind, mode, owner and times; returns 0 or the errno.
int os_file_facts_of(int fd, os_file_facts& facts);
// Gives the file open as `fd` the owner and the group of `facts` where this process may (else keeps its own,
// without the set-user-id or set-group-id bit of the one it lacks), then the mode and the times of `facts`;
// returns 0 or the errno. A mode the file system cannot store is no failure when the file has it already.
int os_take_facts(int fd, const os_file_facts& facts);

// A file that must appear whole or not at all (a save's new file, a backup) is written under a hidden name
// of its own in the directory it is to appear in, then renamed. The two kinds of such a file:
enum class os_temporary : unsigned char {
  // the file itself: the modes any new file gets (0666 less the umask), named for this process: its id,
  // then "-2", "-3", ... while an earlier run of the same id left one behind
  new_file,
  // a copy that takes another file's modes once it is whole: readable and writable by this process alone
  // until then, named by six random characters
  private_copy,
};
// Creates a new, empty file beside `path`, never opening an entry that exists: ".NAME" (NAME the last
// component of `path`), then `infix`, then the tail of `kind`; `temporary` gets its path. Returns the
// descriptor, read-write and never 0, 1 or 2, or -errno.
int os_create_temporary(const std::string& path, std::string_view infix, os_temporary kind,
                        std::string& temporary);
// Renames `from` to `to`, replacing what `to` names; returns 0 or the errno.
int os_rename_replacing(const std::string& from, const std::string& to);
// Renames `from` to `to` unless something exists at `to` (EEXIST then), at once where the file system can
// (else by a hard link, else by a look first); returns 0 or the errno.
int os_rename_not_replacing(const std::string& from, const std::string& to);
// Swaps the entries `from` and `to` at once, both of which must exist (ENOENT else); returns 0 or the errno,
// EINVAL, ENOSYS or EOPNOTSUPP where the file system cannot.
int os_rename_exchange(const std::string& from, const std::string& to);
// True when `path` itself (not followed through a symbolic link) is a directory.
bool os_is_directory_entry(const std::string& path);
