// console.cc: (being written)
