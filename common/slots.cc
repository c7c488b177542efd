// slots.cc: (being written)
