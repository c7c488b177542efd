// key_names.h: the PC scan codes of the keys the programs know by name, and the key texts a key poll gives
// for them: one character for a key with a character code, 0 and the scan code for an extended key.
#pragma once
#include <string>
#include <string_view>

// Scan codes of the extended keys without a modifier.
inline constexpr int scan_f1 = 59;  // F1..F10 are 59..68
inline constexpr int scan_home = 71;
inline constexpr int scan_up = 72;
inline constexpr int scan_page_up = 73;
inline constexpr int scan_left = 75;
inline constexpr int scan_begin = 76;  // the middle key of the keypad
inline constexpr int scan_right = 77;
inline constexpr int scan_end = 79;
inline constexpr int scan_down = 80;
inline constexpr int scan_page_down = 81;
inline constexpr int scan_insert = 82;
inline constexpr int scan_delete = 83;
inline constexpr int scan_f11 = 133;
inline constexpr int scan_f12 = 134;
inline constexpr int scan_back_tab = 15;  // Shift-Tab
inline constexpr int scan_ctrl_at = 3;    // Ctrl-@, the key whose character code is 0

// The key text of the extended key with scan code `scan`.
inline std::string extended_key(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

inline constexpr std::string_view key_up{"\0\x48", 2};
inline constexpr std::string_view key_down{"\0\x50", 2};
inline constexpr std::string_view key_left{"\0\x4B", 2};
inline constexpr std::string_view key_right{"\0\x4D", 2};
inline constexpr std::string_view key_home{"\0\x47", 2};
inline constexpr std::string_view key_end{"\0\x4F", 2};
inline constexpr std::string_view key_insert{"\0\x52", 2};
inline constexpr std::string_view key_delete{"\0\x53", 2};
inline constexpr std::string_view key_f1{"\0\x3B", 2};
inline constexpr std::string_view key_enter = "\r";
inline constexpr std::string_view key_backspace = "\b";
inline constexpr std::string_view key_escape = "\x1b";
inline constexpr std::string_view key_tab = "\t";
