// picmove.h: the picture installation run: copies each assigned race's two pictures from PATCH.PLN into the
// resource records that the library names for the slot, in RESOURCE.PLN, reporting each slot.
#pragma once
#include <string_view>

inline constexpr std::string_view picmove_module = "PICMOVE";  // the module the fatal report names

// The files, in the current directory.
inline constexpr std::string_view assignment_file_name = "TALVOR.DAT";
inline constexpr std::string_view resource_file_name = "RESOURCE.PLN";
inline constexpr std::string_view library_file_name = "PATCH.PLN";

// A slot's report line: the head, the slot number, the middle, the race number.
inline constexpr std::string_view slot_report_head = "Player ";
inline constexpr std::string_view slot_report_middle = " picture switched to race:";

// The whole program, in the current directory; ends through end_program. A missing RESOURCE.PLN or
// PATCH.PLN raises "File not found" before either is opened; --help / --version alone touch no file.
void run_picmove(int argc, char** argv);
