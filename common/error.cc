// error.cc: (being written)
