// lock.h: the game directory's lock, which keeps a run of these programs from reading or writing one game's
// files while another writes them. Runs that only read share it; a run that writes holds it alone, and only
// while it writes. It is an advisory lock on the directory itself, so it creates nothing in it.
#pragma once
#include <string_view>

#include "base/error.h"

enum class lock_kind : unsigned char { shared, exclusive };

// Takes the lock on directory `dir` ("" for the current one) as `kind` when no other program holds one that
// conflicts, and says so; false, with nothing more held, when one does. A lock this program holds already
// is turned into `kind`. A directory this program may not read cannot be locked: it goes on without a lock,
// and the answer is true.
bool dir_try_lock(std::string_view dir, lock_kind kind, source_place where = source_place::current());
// As dir_try_lock, but waits while another program holds a lock that conflicts.
void dir_lock(std::string_view dir, lock_kind kind, source_place where = source_place::current());
// Lets the lock go; harmless when none is held.
void dir_unlock();
