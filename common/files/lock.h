// lock.h: the game directory's lock, which keeps two runs of these programs from writing one game's files at
// once. It is an advisory lock on the directory itself, so it creates nothing in it.
#pragma once
#include <string_view>

#include "base/error.h"

// Takes an exclusive lock on directory `dir` ("" for the current one), waiting while another program holds
// it; held until dir_unlock. A second call while it is held does nothing.
void dir_lock(std::string_view dir, source_place where = source_place::current());
// Lets the lock go; harmless when none is held.
void dir_unlock();
