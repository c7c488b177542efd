// binfile.cc: (being written)
