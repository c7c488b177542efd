// terminal.cc: (being written)
