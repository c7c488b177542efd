// main.cc: the picmove program's entry: runs the installation under the shared program frame.
#include "frame/program.h"
#include "picmove/picmove.h"

int main(int argc, char** argv) { return run_program(picmove_module, argc, argv, run_picmove); }
