// picmove.h: the picture installation run: copies each assigned race's two pictures from PATCH.PLN into the
// resource records that the library names for the slot, in RESOURCE.PLN, reporting each slot.
#pragma once

// The whole program, in the current directory; ends through end_program. A missing RESOURCE.PLN or
// PATCH.PLN raises "File not found" before either is opened; --help / --version alone touch no file.
void run_picmove(int argc, char** argv);
