// os.cc: the file system calls of the file services. Every open, read, write, close and directory search of
// the three programs goes through here, and so does the one table from errno to this system's errors.
#include "files/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"

namespace {

// One row per errno: the error an open and a transfer report for it.
struct errno_row {
  int err;
  int on_open;
  int on_transfer;
};

constexpr errno_row errno_table[] = {
    {ENOENT, err_path_not_found, err_path_not_found},
    {ENOTDIR, err_path_not_found, err_path_not_found},
    {ELOOP, err_path_not_found, err_path_not_found},
    {EACCES, err_path_file_access, err_path_file_access},
    {EPERM, err_path_file_access, err_path_file_access},
    {EISDIR, err_path_file_access, err_path_file_access},
    {EBADF, err_path_file_access, err_path_file_access},  // handle lacks the access
    {EROFS, err_permission_denied, err_permission_denied},
    {ETXTBSY, err_permission_denied, err_permission_denied},
    {EBUSY, err_permission_denied, err_permission_denied},
    {EAGAIN, err_permission_denied, err_permission_denied},  // a lock
    {EDEADLK, err_permission_denied, err_permission_denied},
    {ENOLCK, err_permission_denied, err_permission_denied},
    {EMFILE, err_too_many_files, err_too_many_files},
    {ENFILE, err_too_many_files, err_too_many_files},
    {ENOSPC, err_too_many_files, err_disk_full},  // no room for a new entry vs. data
    {EDQUOT, err_too_many_files, err_disk_full},
    {EFBIG, err_path_file_access, err_disk_full},
    {EOVERFLOW, err_path_file_access, err_path_file_access},
    {ENAMETOOLONG, err_bad_file_name, err_bad_file_name},
    {EILSEQ, err_bad_file_name, err_bad_file_name},
    {EINVAL, err_bad_file_name, err_device_io},
    {ENXIO, err_device_unavailable, err_device_unavailable},
    {ENODEV, err_device_unavailable, err_device_unavailable},
    {ENOMEDIUM, err_disk_not_ready, err_disk_not_ready},
    {EMEDIUMTYPE, err_disk_media, err_disk_media},
    {EUCLEAN, err_disk_media, err_disk_media},
    {EIO, err_device_io, err_device_io},
    {ESPIPE, err_device_io, err_device_io},
    {ENOMEM, err_out_of_memory, err_out_of_memory},
    {os_foreign_link, err_path_file_access, err_path_file_access},
};

// Moves a descriptor that landed on 0, 1 or 2 (one of them was closed) out of the way of the standard
// streams.
int keep_off_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  close(fd);
  return moved >= 0 ? moved : -err;
}

}  // namespace

int os_error_number(int err, os_call call) {
  for (const auto& row : errno_table) {
    if (row.err != err) continue;
    switch (call) {
      case os_call::open: return row.on_open;
      case os_call::transfer: return row.on_transfer;
    }
  }
  // Unlisted: any other refusal of an open is an access error, any other failure a device error.
  return call == os_call::open ? err_path_file_access : err_device_io;
}

bool os_is_access_refusal(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY; }

int os_open(const std::string& path, int flags) {
  int fd;
  do fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -errno;
  return keep_off_standard_streams(fd);
}

namespace {

os_entry_kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return os_entry_kind::regular;
  return S_ISDIR(mode) ? os_entry_kind::directory : os_entry_kind::other;
}

// os_open, retried without O_NOATIME where the system refuses it to this process (another owner's file).
int open_keeping_access_time(const std::string& path, int flags) {
  const int fd = os_open(path, flags);
  if (fd != -EPERM || (flags & O_NOATIME) == 0) return fd;
  return os_open(path, flags & ~O_NOATIME);
}

// Symbolic links followed one after another before an open gives up, as the kernel's own limit.
constexpr int most_links_in_a_row = 40;
// Times an entry that turns from a link into something else, or back, between two looks is looked at again.
constexpr int most_entry_changes = 100;

int open_data_file_at(int at, const std::string& name, int flags, int links);

// A descriptor of `name` relative to `at` with the errno of its failure: the one openat.
int open_at(int at, const std::string& name, int flags) {
  int fd;
  do fd = openat(at, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

// Follows the symbolic link that the last component of `name` (relative to `at`) names, where it may be
// followed. The link is opened itself, and its owner, the owner of the directory that holds it and its text
// are all taken from that one entry, so that a link swapped in after the look is never the one followed.
// Returns the descriptor, -errno, or -EAGAIN when the entry is no link any more (the caller looks again).
int follow_link_at(int at, const std::string& name, int flags, int links) {
  const size_t cut = name.rfind('/');
  const std::string parent = cut == std::string::npos ? std::string(".") : name.substr(0, cut + 1);
  const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  const int dir = open_at(at, parent, O_PATH | O_DIRECTORY);
  if (dir < 0) return dir;
  const int link = open_at(dir, last, O_PATH | O_NOFOLLOW);
  if (link < 0) {
    close(dir);
    return link;
  }
  int result;
  struct stat link_st;
  struct stat dir_st;
  if (fstat(link, &link_st) != 0 || fstat(dir, &dir_st) != 0) {
    result = -errno;
  } else if (!S_ISLNK(link_st.st_mode)) {
    result = -EAGAIN;
  } else if (link_st.st_uid != geteuid() && link_st.st_uid != dir_st.st_uid) {
    // The kernel's rule for links in sticky directories (fs.protected_symlinks), for every directory: a
    // member of a group that may write the directory could otherwise point a game file at any file the
    // user running this program may write.
    result = -os_foreign_link;
  } else if (links >= most_links_in_a_row) {
    result = -ELOOP;
  } else {
    std::string text(PATH_MAX, '\0');
    const ssize_t n = readlinkat(link, "", text.data(), text.size());
    if (n < 0)
      result = -errno;
    else if (static_cast<size_t>(n) >= text.size())
      result = -ENAMETOOLONG;
    else
      result = open_data_file_at(dir, text.substr(0, static_cast<size_t>(n)), flags, links + 1);
  }
  close(link);
  close(dir);
  return result;
}

// Opens the data file `name` relative to `at` with `flags` (never O_CREAT): a symbolic link in the last
// component is followed only as follow_link_at allows, and so is each link it leads to; the directories
// on the way are followed as the system follows them. Returns the descriptor or -errno.
int open_data_file_at(int at, const std::string& name, int flags, int links) {
  // A name that ends in '/' can only be a directory, and is followed to one whatever O_NOFOLLOW says.
  if (name.empty() || name.back() == '/') return open_at(at, name, flags);
  for (int look = 0; look < most_entry_changes; ++look) {
    const int fd = open_at(at, name, flags | O_NOFOLLOW);
    if (fd >= 0 && (flags & O_PATH) != 0) {
      // O_PATH with O_NOFOLLOW opens a link itself instead of refusing it.
      struct stat st;
      if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return -err;
      }
      if (!S_ISLNK(st.st_mode)) return fd;
      close(fd);
    } else if (fd >= 0 || fd != -ELOOP) {
      return fd;
    }
    // A link as the last component, or a loop of links in the directories above it.
    const int followed = follow_link_at(at, name, flags, links);
    if (followed != -EAGAIN) return followed;
  }
  return -ELOOP;
}

// os_open for a data file: open_data_file_at from the current directory, retried without O_NOATIME where
// the system refuses it to this process (it is refused, EPERM, unless this process owns the file or may act
// as if it did).
int open_data_file(const std::string& path, int flags) {
  int fd = open_data_file_at(AT_FDCWD, path, flags, 0);
  if (fd == -EPERM && (flags & O_NOATIME) != 0) fd = open_data_file_at(AT_FDCWD, path, flags & ~O_NOATIME, 0);
  return fd < 0 ? fd : keep_off_standard_streams(fd);
}

// The descriptor os_open gave (or its -errno) with the kind of what it stands for; when the look at it
// fails, the descriptor is closed and the look's errno is the result.
os_opened looked_at(int fd) {
  if (fd < 0) return {fd, os_entry_kind::other};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return {-err, os_entry_kind::other};
  }
  return {fd, kind_of_mode(st.st_mode)};
}

}  // namespace

os_opened os_open_file(const std::string& path, int flags) {
  const os_opened opened = looked_at(open_data_file(path, flags | O_NONBLOCK));
  const int fd = opened.fd;
  const os_entry_kind kind = opened.kind;
  if (fd >= 0 && kind == os_entry_kind::regular && (flags & O_NONBLOCK) == 0) {
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      const int err = errno;
      close(fd);
      return {-err, os_entry_kind::other};
    }
  }
  return {fd, kind};
}

os_opened os_probe_file(const std::string& path, int flags) {
  // O_PATH finds the file as open(2) does, through the same directories and links, but needs no access to
  // the file itself and neither reads, writes nor waits.
  const os_opened opened = looked_at(open_data_file(path, O_PATH));
  const int fd = opened.fd;
  const os_entry_kind kind = opened.kind;
  if (fd < 0) return opened;
  const int mode = flags & O_ACCMODE;
  if (kind == os_entry_kind::directory && mode != O_RDONLY) {
    close(fd);
    return {-EISDIR, kind};
  }
  if (kind != os_entry_kind::regular) return {fd, kind};
  const int wanted = mode == O_RDWR ? R_OK | W_OK : mode == O_WRONLY ? W_OK : R_OK;
  if (faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) != 0) {
    const int err = errno;
    close(fd);
    return {-err, kind};
  }
  if (mode == O_WRONLY) return {fd, kind};
  close(fd);
  return os_open_file(path, O_RDONLY | O_NOATIME);
}

os_transfer os_read_at(int fd, int64_t offset, void* dest, size_t n) {
  auto* bytes = static_cast<unsigned char*>(dest);
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd, bytes + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {static_cast<int64_t>(done), errno};
    }
    if (got == 0) break;  // end of file
    done += static_cast<size_t>(got);
  }
  return {static_cast<int64_t>(done), 0};
}

os_transfer os_write_at(int fd, int64_t offset, const void* src, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(src);
  size_t done = 0;
  while (done < n) {
    const ssize_t put =
        pwrite(fd, bytes + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return {static_cast<int64_t>(done), errno};
    }
    if (put == 0) return {static_cast<int64_t>(done), ENOSPC};  // no progress: the medium takes no more
    done += static_cast<size_t>(put);
  }
  return {static_cast<int64_t>(done), 0};
}

namespace {

int64_t seek_to(int fd, int64_t offset, int whence) {
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
  return at < 0 ? -errno : static_cast<int64_t>(at);
}

}  // namespace

int64_t os_next_data(int fd, int64_t offset) { return seek_to(fd, offset, SEEK_DATA); }

int64_t os_next_hole(int fd, int64_t offset) { return seek_to(fd, offset, SEEK_HOLE); }

int os_extend_to(int fd, int64_t length) {
  const int64_t size = os_descriptor_size(fd);
  if (size < 0) return static_cast<int>(-size);
  if (size >= length) return 0;
  int r;
  do r = ftruncate(fd, static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

void os_close(int fd) { close(fd); }

bool os_entry_exists(const std::string& path) { return os_entry_status(path) == 0; }

int os_entry_status(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

int os_kind_of(const std::string& path, os_entry_kind& kind) {
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return errno;
  kind = kind_of_mode(st.st_mode);
  return 0;
}

bool os_is_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int os_list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  const int fd = open_keeping_access_time(path, O_RDONLY | O_DIRECTORY | O_NOATIME);
  if (fd < 0) return -fd;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    close(fd);
    return err;
  }
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return err;
}

bool os_is_directory(const std::string& path) {
  os_entry_kind kind = os_entry_kind::other;
  return os_kind_of(path, kind) == 0 && kind == os_entry_kind::directory;
}

int64_t os_descriptor_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -errno;
  return static_cast<int64_t>(st.st_size);
}

std::string os_absolute_directory(const std::string& path) {
  char* full = realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (full == nullptr) return path;
  std::string out = full;
  free(full);
  return out;
}

std::string os_reason(int err) {
  return err == os_foreign_link ? std::string(foreign_link_reason) : std::string(std::strerror(err));
}

int os_size_limit_refusal(int64_t end) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return end > 0 && static_cast<uint64_t>(end) > static_cast<uint64_t>(limit.rlim_cur) ? EFBIG : 0;
}

int os_reserve_at(int fd, int64_t offset, int64_t size) {
  int r;
  do r = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  // A device or a file system without reservations: the writes themselves will tell.
  if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV || errno == ESPIPE ||
      errno == EINVAL)
    return 0;
  return errno;
}

int os_sync(int fd) {
  int r;
  do r = fsync(fd);
  while (r != 0 && errno == EINTR);
  // A descriptor that cannot be synced (a pipe, a device) has nothing buffered for us to lose.
  return r == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

int os_sync_directory(const std::string& path) {
  const int fd = os_open(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
  // A directory this process may enter and write but not read cannot be opened to be flushed; its file
  // system writes the new entry out in its own time, as it did before any directory was flushed.
  if (fd < 0 && os_is_access_refusal(-fd)) return 0;
  if (fd < 0) return -fd;
  const int err = os_sync(fd);
  close(fd);
  return err;
}

int os_close_checked(int fd) {
  // After EINTR the descriptor is already released on Linux: a retry could close another file.
  if (close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

void os_remove(const std::string& path) { unlink(path.c_str()); }

int os_open_directory(const std::string& path) {
  return os_open(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
}

int os_flock(int fd, bool exclusive, bool wait) {
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int r;
  do r = flock(fd, operation);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int os_write_access(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int os_open_to_copy(const std::string& path) {
  return open_data_file(path, O_RDONLY | O_NONBLOCK | O_NOATIME);
}

int os_file_facts_of(int fd, os_file_facts& facts) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  facts = os_file_facts{S_ISREG(st.st_mode),
                        static_cast<unsigned>(st.st_mode & 07777),
                        static_cast<unsigned>(st.st_uid),
                        static_cast<unsigned>(st.st_gid),
                        {static_cast<int64_t>(st.st_atim.tv_sec), static_cast<int64_t>(st.st_atim.tv_nsec)},
                        {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)}};
  return 0;
}

namespace {

// Names of one process's own tried before its new file is given up: past these, the directory holds what no
// earlier run of this id left.
constexpr int process_name_attempts = 100;

// Creates `kind`'s new file under a name that starts with `stem`; the descriptor or -errno, `name` its name.
int create_exclusively(const std::string& stem, os_temporary kind, std::string& name) {
  int fd = -1;
  if (kind == os_temporary::private_copy) {
    name = stem + "XXXXXX";
    do fd = mkostemp(name.data(), O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
  }
  const std::string own = stem + std::to_string(static_cast<long>(getpid()));
  for (int n = 1; n <= process_name_attempts; ++n) {
    name = n == 1 ? own : own + "-" + std::to_string(n);
    do fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) break;
  }
  return fd < 0 ? -errno : fd;
}

}  // namespace

int os_create_temporary(const std::string& path, std::string_view infix, os_temporary kind,
                        std::string& temporary) {
  const size_t cut = path.rfind('/');
  const size_t base = cut == std::string::npos ? 0 : cut + 1;
  const std::string stem = path.substr(0, base) + "." + path.substr(base) + std::string(infix);
  std::string name;
  const int fd = create_exclusively(stem, kind, name);
  if (fd < 0) return fd;
  temporary = name;
  const int kept = keep_off_standard_streams(fd);
  if (kept < 0) unlink(name.c_str());  // ours, just made, and never to be used
  return kept;
}

int os_take_facts(int fd, const os_file_facts& facts) {
  // The owner and the group where this process may, else the group alone; what the copy got is seen below.
  for (const uid_t owner : {static_cast<uid_t>(facts.owner), static_cast<uid_t>(-1)})
    if (fchown(fd, owner, facts.group) == 0) break;
  unsigned mode = facts.mode;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  // Set-id bits belong to the owner and group they were given for: a copy without them keeps none of them.
  if (st.st_uid != facts.owner) mode &= ~static_cast<unsigned>(S_ISUID);
  if (st.st_gid != facts.group) mode &= ~static_cast<unsigned>(S_ISGID);
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    if (fstat(fd, &st) != 0 || (st.st_mode & 07777) != mode) return err;
  }
  const struct timespec times[2] = {
      {static_cast<time_t>(facts.accessed.seconds), static_cast<long>(facts.accessed.nanoseconds)},
      {static_cast<time_t>(facts.modified.seconds), static_cast<long>(facts.modified.nanoseconds)}};
  return futimens(fd, times) == 0 ? 0 : errno;
}

int os_rename_replacing(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int os_rename_not_replacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // No such rename here (NFS, say): a hard link fails as well on a name that is taken.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return errno;
  // No hard links either (vfat): a look first, which only another program's create in between can defeat.
  if (os_entry_exists(to)) return EEXIST;
  return os_rename_replacing(from, to);
}

int os_rename_exchange(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool os_is_directory_entry(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
