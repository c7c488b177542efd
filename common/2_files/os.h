// os.h: the one place that calls the operating system for files: opening, positioned transfers, closing,
// looking at directories, and turning the system's error codes into this system's error numbers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The kind of service a failing system call served; the same errno can mean different things for each.
enum class os_call : unsigned char { open, transfer, lookup };

// This system's error number for errno value `err` from a call of kind `call`; 0 for a lookup that just
// found nothing (a missing or unreadable directory).
int os_error_number(int err, os_call call);

// True for an errno by which an open was refused for lack of access rights (a narrower access may work).
bool os_is_access_refusal(int err);

// Opens `path` with open(2) `flags`; returns the descriptor, never 0, 1 or 2, or -errno.
int os_open(const std::string& path, int flags);

// The outcome of a transfer: the bytes moved, and the errno that stopped it (0 when it ran to its end).
struct os_transfer {
  int64_t count;
  int err;
};

// Reads up to n bytes at `offset`; fewer only at the end of the file or on an error.
os_transfer os_read_at(int fd, int64_t offset, void* dest, size_t n);
// Writes n bytes at `offset`, retrying short writes; a write that stores nothing more stops with ENOSPC.
os_transfer os_write_at(int fd, int64_t offset, const void* src, size_t n);
// Closes a descriptor; errors are ignored, since nothing is buffered.
void os_close(int fd);

// True when something (a dangling symbolic link included) exists at `path`.
bool os_entry_exists(const std::string& path);
// True when the open descriptor `fd` is an ordinary file.
bool os_is_regular_descriptor(int fd);
// True when `path` leads (through symbolic links) to an ordinary file.
bool os_is_regular_file(const std::string& path);
// The entry names of directory `path` without "." and "..", in byte order; returns 0 or the errno.
int os_list_directory(const std::string& path, std::vector<std::string>& names);
