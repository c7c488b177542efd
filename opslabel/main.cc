// main.cc: the opslabel program's entry: runs the patcher under the shared program frame.
#include "frame/program.h"
#include "opslabel/opslabel.h"

int main(int argc, char** argv) { return run_program(opslabel_module, argc, argv, run_opslabel); }
