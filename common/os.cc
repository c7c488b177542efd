// os.cc: (being written)
