// program.cc: (being written)
