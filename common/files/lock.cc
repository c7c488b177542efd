// lock.cc: the game directory's lock: the one descriptor that holds it, owned here.
#include "files/lock.h"

#include "files/names.h"
#include "files/os.h"

namespace {

// The directory whose lock this program holds, -1 for none.
int lock_fd = -1;

}  // namespace

void dir_lock(std::string_view dir, source_place where) {
  if (lock_fd >= 0) return;
  const std::string path = resolve_name(dir, where).path;
  const int fd = os_lock_directory(path);
  if (fd < 0) raise_about_file(path.empty() ? "." : path, -fd, os_error_number(-fd, os_call::open), where);
  lock_fd = fd;
}

void dir_unlock() {
  if (lock_fd >= 0) os_close(lock_fd);
  lock_fd = -1;
}
