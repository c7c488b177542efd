// keys.cc: the table of terminal key sequences and the decoder of terminal input.
//
// A sequence's extent follows the terminals' grammar, so that one the table does not know is still taken
// whole: a CSI sequence runs from ESC [ through its parameter bytes (0x30..0x3F) and intermediate bytes
// (0x20..0x2F) to its final byte (0x40..0x7E); an SS3 sequence is ESC O and one byte (ESC O m X with a
// modifier digit, as older terminals send it). A control byte where a sequence needs a byte of its own
// breaks the sequence off and stays a key of its own, so the ESC of the next key is never swallowed. ESC and
// any other byte is that key with Alt, and a lone ESC is the Escape key; neither has a use in the programs,
// so both are dropped.
//
// A paste's start is a CSI sequence of its own; what follows it is not decoded at all until its end comes.
#include "terminal/keys.h"

#include <optional>

#include "console/key_names.h"

namespace {

// The row of pc_keys named `name`. A name the table lacks is no constant, so a misspelt or missing key fails
// to compile, and no index depends on the order of the rows.
constexpr int key_index(std::string_view name) {
  for (size_t i = 0; i < pc_key_count; ++i)
    if (pc_keys[i].name == name) return static_cast<int>(i);
  throw "a key that pc_keys does not name";
}

constexpr int k_up = key_index("Up");
constexpr int k_down = key_index("Down");
constexpr int k_right = key_index("Right");
constexpr int k_left = key_index("Left");
constexpr int k_home = key_index("Home");
constexpr int k_end = key_index("End");
constexpr int k_page_up = key_index("Page Up");
constexpr int k_page_down = key_index("Page Down");
constexpr int k_insert = key_index("Insert");
constexpr int k_delete = key_index("Delete");
constexpr int k_begin = key_index("Begin");
constexpr int k_back_tab = key_index("Shift-Tab");
constexpr int k_f1 = key_index("F1");
constexpr int k_f2 = key_index("F2");
constexpr int k_f3 = key_index("F3");
constexpr int k_f4 = key_index("F4");
constexpr int k_f5 = key_index("F5");
constexpr int k_f6 = key_index("F6");
constexpr int k_f7 = key_index("F7");
constexpr int k_f8 = key_index("F8");
constexpr int k_f9 = key_index("F9");
constexpr int k_f10 = key_index("F10");
constexpr int k_f11 = key_index("F11");
constexpr int k_f12 = key_index("F12");

constexpr unsigned char esc = 0x1B;

// Modifiers as the xterm form numbers them: 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8).
key_modifier modifier_of_parameter(int m) {
  switch (m) {
    case 1: return key_modifier::none;
    case 2: return key_modifier::shift;
    case 3: return key_modifier::alt;
    case 5: return key_modifier::ctrl;
    default: return key_modifier::several;
  }
}

key_modifier combined(key_modifier a, key_modifier b) {
  if (a == key_modifier::none) return b;
  if (b == key_modifier::none) return a;
  return key_modifier::several;
}

const key_sequence* find_sequence(std::string_view bytes) {
  for (size_t i = 0; i < key_sequence_count; ++i)
    if (key_sequences[i].bytes == bytes) return &key_sequences[i];
  return nullptr;
}

// Whether `c` may stand inside a sequence or end it; any other byte (a control byte, or one of 8 bits)
// breaks a started sequence off and is a key of its own.
bool sequence_byte(char c) { return c >= 0x20 && c <= 0x7E; }

// A decoded key before it becomes a text: the table entry and the modifier the bytes carried.
struct decoded {
  const key_sequence* sequence;  // null: no key
  key_modifier modifier;
  size_t used;  // 0: wait for more
};

std::string text_of(const decoded& d) {
  if (d.sequence == nullptr) return {};
  const key_modifier m = combined(d.sequence->modifier, d.modifier);
  if (!d.sequence->text.empty())
    return m == key_modifier::none ? std::string(d.sequence->text) : std::string();
  return pc_key_text(d.sequence->key, m);
}

// A sequence that is not complete yet: wait for more, or, when nothing more comes, drop what came.
decoded incomplete(std::string_view bytes, bool more_may_come) {
  return {nullptr, key_modifier::none, more_may_come ? 0 : bytes.size()};
}

// Decimal parameters separated by ";"; nullopt for anything else (sub-parameters, private markers).
std::optional<std::pair<int, int>> two_parameters(std::string_view params) {
  int values[2] = {0, 1};
  int count = 0;
  bool digits = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (count >= 2) return std::nullopt;
      values[count] = (digits ? values[count] : 0) * 10 + (c - '0');
      if (values[count] > 9999) return std::nullopt;
      digits = true;
    } else if (c == ';') {
      if (!digits || ++count >= 2) return std::nullopt;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  if (!params.empty() && !digits) return std::nullopt;
  const int given = params.empty() ? 0 : count + 1;
  return std::pair<int, int>{given >= 1 ? values[0] : 0, given == 2 ? values[1] : 1};
}

decoded decode_csi(std::string_view b, bool more_may_come) {
  const size_t n = b.size();
  if (n == 2) return incomplete(b, more_may_come);
  // The Linux console's F1..F5: ESC [ [ A..E. A control byte in place of the letter breaks it off and stays
  // a key of its own, as in any sequence: the start of the next sequence must not be swallowed with it.
  if (b[2] == '[') {
    if (n == 3) return incomplete(b, more_may_come);
    if (!sequence_byte(b[3])) return {nullptr, key_modifier::none, 3};
    return {find_sequence(b.substr(0, 4)), key_modifier::none, 4};
  }
  size_t i = 2;
  while (i < n && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
  const std::string_view params = b.substr(2, i - 2);
  // rxvt ends a modified editing key with $ (Shift), ^ (Ctrl) or @ (Ctrl and Shift) after its number.
  if (i < n && b[i] == '$' && i > 2) {
    const auto p = two_parameters(params);
    const key_sequence* s = p ? find_sequence("\x1b[" + std::to_string(p->first) + "~") : nullptr;
    return {s, key_modifier::shift, i + 1};
  }
  const size_t intermediates = i;
  while (i < n && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  if (i == n) return incomplete(b, more_may_come);
  const auto final_byte = static_cast<unsigned char>(b[i]);
  if (final_byte < 0x40 || final_byte > 0x7E) return {nullptr, key_modifier::none, i};  // broken off
  const size_t used = i + 1;
  if (i != intermediates) return {nullptr, key_modifier::none, used};
  const auto p = two_parameters(params);
  if (!p) return {nullptr, key_modifier::none, used};
  if (final_byte == '~' || final_byte == '^' || final_byte == '@') {
    key_modifier m = modifier_of_parameter(p->second);
    if (final_byte == '^') m = combined(m, key_modifier::ctrl);
    if (final_byte == '@') m = key_modifier::several;
    return {find_sequence("\x1b[" + std::to_string(p->first) + "~"), m, used};
  }
  // A key named by its final byte: no parameters, or 1 and the modifier.
  if (!params.empty() && p->first != 1) return {nullptr, key_modifier::none, used};
  return {find_sequence(std::string("\x1b[") + static_cast<char>(final_byte)),
          modifier_of_parameter(p->second), used};
}

decoded decode_ss3(std::string_view b, bool more_may_come) {
  const size_t n = b.size();
  if (n == 2) return incomplete(b, more_may_come);
  if (!sequence_byte(b[2])) return {nullptr, key_modifier::none, 2};  // broken off
  if (b[2] >= '1' && b[2] <= '9') {
    if (n == 3) return incomplete(b, more_may_come);
    if (b[3] >= 0x40 && b[3] <= 0x7E)
      return {find_sequence(std::string("\x1bO") + b[3]), modifier_of_parameter(b[2] - '0'), 4};
  }
  return {find_sequence(b.substr(0, 3)), key_modifier::none, 3};
}

decoded decode_escape(std::string_view b, bool more_may_come) {
  if (b.size() == 1) return incomplete(b, more_may_come);
  switch (b[1]) {
    case '[': return decode_csi(b, more_may_come);
    case 'O': return decode_ss3(b, more_may_come);
    case '\x1b': {
      // Alt with a key that sends a sequence of its own, as some terminals send Alt-Up. Before anything
      // else the second ESC is Alt-Escape, two bytes: the key after it is one of its own.
      if (b.size() == 2) return incomplete(b, more_may_come);
      if (b[2] != '[' && b[2] != 'O') return {nullptr, key_modifier::none, 2};
      decoded inner = decode_escape(b.substr(1), more_may_come);
      if (inner.used == 0) return inner;
      inner.modifier = combined(inner.modifier, key_modifier::alt);
      ++inner.used;
      return inner;
    }
    default: return {nullptr, key_modifier::none, 2};  // Alt and a plain key
  }
}

}  // namespace

constexpr key_modifier none = key_modifier::none;

const key_sequence key_sequences[] = {
    // Cursor keys, normal and application mode.
    {"\x1b[A", "", k_up, none},
    {"\x1b[B", "", k_down, none},
    {"\x1b[C", "", k_right, none},
    {"\x1b[D", "", k_left, none},
    {"\x1bOA", "", k_up, none},
    {"\x1bOB", "", k_down, none},
    {"\x1bOC", "", k_right, none},
    {"\x1bOD", "", k_left, none},
    // rxvt: Shift with the cursor keys, and Ctrl in application mode.
    {"\x1b[a", "", k_up, key_modifier::shift},
    {"\x1b[b", "", k_down, key_modifier::shift},
    {"\x1b[c", "", k_right, key_modifier::shift},
    {"\x1b[d", "", k_left, key_modifier::shift},
    {"\x1bOa", "", k_up, key_modifier::ctrl},
    {"\x1bOb", "", k_down, key_modifier::ctrl},
    {"\x1bOc", "", k_right, key_modifier::ctrl},
    {"\x1bOd", "", k_left, key_modifier::ctrl},
    // The editing keys.
    {"\x1b[H", "", k_home, none},
    {"\x1b[F", "", k_end, none},
    {"\x1bOH", "", k_home, none},
    {"\x1bOF", "", k_end, none},
    {"\x1b[1~", "", k_home, none},
    {"\x1b[2~", "", k_insert, none},
    {"\x1b[3~", "", k_delete, none},
    {"\x1b[4~", "", k_end, none},
    {"\x1b[5~", "", k_page_up, none},
    {"\x1b[6~", "", k_page_down, none},
    {"\x1b[7~", "", k_home, none},
    {"\x1b[8~", "", k_end, none},
    {"\x1b[E", "", k_begin, none},
    {"\x1b[G", "", k_begin, none},
    {"\x1bOE", "", k_begin, none},
    {"\x1b[Z", "", k_back_tab, key_modifier::shift},
    // Function keys: xterm and vt220, the Linux console, and the console's Shift-F1..F8.
    {"\x1bOP", "", k_f1, none},
    {"\x1bOQ", "", k_f2, none},
    {"\x1bOR", "", k_f3, none},
    {"\x1bOS", "", k_f4, none},
    {"\x1b[P", "", k_f1, none},
    {"\x1b[Q", "", k_f2, none},
    {"\x1b[R", "", k_f3, none},
    {"\x1b[S", "", k_f4, none},
    {"\x1b[11~", "", k_f1, none},
    {"\x1b[12~", "", k_f2, none},
    {"\x1b[13~", "", k_f3, none},
    {"\x1b[14~", "", k_f4, none},
    {"\x1b[15~", "", k_f5, none},
    {"\x1b[17~", "", k_f6, none},
    {"\x1b[18~", "", k_f7, none},
    {"\x1b[19~", "", k_f8, none},
    {"\x1b[20~", "", k_f9, none},
    {"\x1b[21~", "", k_f10, none},
    {"\x1b[23~", "", k_f11, none},
    {"\x1b[24~", "", k_f12, none},
    {"\x1b[[A", "", k_f1, none},
    {"\x1b[[B", "", k_f2, none},
    {"\x1b[[C", "", k_f3, none},
    {"\x1b[[D", "", k_f4, none},
    {"\x1b[[E", "", k_f5, none},
    {"\x1b[25~", "", k_f1, key_modifier::shift},
    {"\x1b[26~", "", k_f2, key_modifier::shift},
    {"\x1b[28~", "", k_f3, key_modifier::shift},
    {"\x1b[29~", "", k_f4, key_modifier::shift},
    {"\x1b[31~", "", k_f5, key_modifier::shift},
    {"\x1b[32~", "", k_f6, key_modifier::shift},
    {"\x1b[33~", "", k_f7, key_modifier::shift},
    {"\x1b[34~", "", k_f8, key_modifier::shift},
    // The numeric keypad in application mode types what it shows.
    {"\x1bOp", "0", -1, none},
    {"\x1bOq", "1", -1, none},
    {"\x1bOr", "2", -1, none},
    {"\x1bOs", "3", -1, none},
    {"\x1bOt", "4", -1, none},
    {"\x1bOu", "5", -1, none},
    {"\x1bOv", "6", -1, none},
    {"\x1bOw", "7", -1, none},
    {"\x1bOx", "8", -1, none},
    {"\x1bOy", "9", -1, none},
    {"\x1bOn", ".", -1, none},
    {"\x1bOl", ",", -1, none},
    {"\x1bOj", "*", -1, none},
    {"\x1bOk", "+", -1, none},
    {"\x1bOm", "-", -1, none},
    {"\x1bOo", "/", -1, none},
    {"\x1bOX", "=", -1, none},
    {"\x1bOI", "\t", -1, none},
    {"\x1bOM", "\r", -1, none},
};
const size_t key_sequence_count = sizeof key_sequences / sizeof key_sequences[0];

std::string pc_key_text(int key, key_modifier modifier) {
  if (key < 0 || static_cast<size_t>(key) >= pc_key_count) return {};
  const pc_key& k = pc_keys[key];
  int scan = 0;
  switch (modifier) {
    case key_modifier::none: scan = k.plain; break;
    case key_modifier::shift: scan = k.shift; break;
    case key_modifier::ctrl: scan = k.ctrl; break;
    case key_modifier::alt: scan = k.alt; break;
    case key_modifier::several: break;
  }
  return scan == 0 ? std::string() : extended_key(scan);
}

key_decoding decode_key(std::string_view bytes, bool more_may_come) {
  if (bytes.empty()) return {{}, 0};
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first != esc) {
    switch (first) {
      case 10: return {{}, 1};
      case 13: return {std::string(key_enter), 1};
      case 8:
      case 127: return {std::string(key_backspace), 1};
      case 0: return {extended_key(scan_ctrl_at), 1};
      default: return {std::string(1, bytes[0]), 1};
    }
  }
  const decoded d = decode_escape(bytes, more_may_come);
  return {text_of(d), d.used};
}

key_decoding decode_stream_key(key_stream& stream, std::string_view bytes, bool more_may_come) {
  if (!stream.in_paste) {
    key_decoding d = decode_key(bytes, more_may_come);
    if (bytes.substr(0, d.used) == paste_start) stream.in_paste = true;
    return d;
  }
  const size_t end = bytes.find(paste_end);
  if (end != std::string_view::npos) {
    stream.in_paste = false;
    return {{}, end + paste_end.size()};
  }
  // The longest tail that may still become the end stays for the bytes that complete it.
  size_t kept = bytes.size() < paste_end.size() ? bytes.size() : paste_end.size() - 1;
  while (kept > 0 && !paste_end.starts_with(bytes.substr(bytes.size() - kept))) --kept;
  return {{}, bytes.size() - kept};
}
