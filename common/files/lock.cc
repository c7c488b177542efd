// lock.cc: the game directory's lock: the one descriptor that holds it, owned here.
#include "files/lock.h"

#include <cerrno>
#include <string>

#include "files/names.h"
#include "files/os.h"
#include "process/way_out.h"

namespace {

// The directory whose lock this program holds, -1 for none.
int lock_fd = -1;

bool take(std::string_view dir, lock_kind kind, bool wait, source_place where) {
  if (lock_fd < 0) {
    const std::string path = resolve_name(dir, where).path;
    const int fd = os_open_directory(path);
    // A directory that may be entered and written but not read cannot be opened to hold a lock, and there
    // is nothing else to lock without making a file in it. Such a directory served before the lock existed,
    // so the run goes on as it did then, without one.
    if (fd < 0 && os_is_access_refusal(-fd)) return true;
    if (fd < 0) raise_about_file(path.empty() ? "." : path, -fd, os_error_number(-fd, os_call::open), where);
    lock_fd = fd;
    join_way_out(way_out_step::lock, dir_unlock);  // every way out of the program lets it go
  }
  const int err = os_flock(lock_fd, kind == lock_kind::exclusive, wait);
  if (err == 0) return true;
  dir_unlock();
  if (err == EWOULDBLOCK) return false;
  const std::string path = resolve_name(dir, where).path;
  raise_about_file(path.empty() ? "." : path, err, os_error_number(err, os_call::open), where);
}

}  // namespace

bool dir_try_lock(std::string_view dir, lock_kind kind, source_place where) {
  return take(dir, kind, false, where);
}

void dir_lock(std::string_view dir, lock_kind kind, source_place where) { take(dir, kind, true, where); }

void dir_unlock() {
  if (lock_fd >= 0) os_close(lock_fd);
  lock_fd = -1;
}
