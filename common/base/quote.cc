// quote.cc: the shell-escape form of a name with unprintable bytes. The name is one single-quoted word whose
// unprintable runs sit in $'...' with C escapes (\a \b \t \n \v \f \r, else three octal digits a byte), and
// whose apostrophes become '\''. It is byte for byte what GNU ls --quoting-style=shell-escape prints in a
// UTF-8 locale, so that a host sees one spelling from these programs and from ls; only where an apostrophe
// comes before an unprintable byte does ls 9.1 slip (an extra '' in front, or a word that no longer reads
// back as the name), and the form here is the one it means.
#include "base/quote.h"

#include <cstddef>
#include <cstdint>

namespace {

// The length of the valid UTF-8 character at the start of `rest` (shortest form, no surrogate, at most
// U+10FFFF), and its code point; 0 when the bytes there are no such character.
size_t utf8_character(std::string_view rest, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (rest.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// How many bytes at the start of `rest` are one printable character; 0 when its first byte is unprintable.
size_t printable_length(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  uint32_t code = 0;
  const size_t length = utf8_character(rest, code);
  return length > 0 && code >= 0xA0 ? length : 0;  // U+0080..U+009F are the C1 controls
}

// The C escape of an unprintable byte, after its backslash: the letter, else three octal digits.
void append_escape(std::string& out, unsigned char byte, bool digit_follows) {
  switch (byte) {
    case '\a': out += 'a'; return;
    case '\b': out += 'b'; return;
    case '\t': out += 't'; return;
    case '\n': out += 'n'; return;
    case '\v': out += 'v'; return;
    case '\f': out += 'f'; return;
    case '\r': out += 'r'; return;
    case '\0': out += digit_follows ? "000" : "0"; return;
    default:
      out += static_cast<char>('0' + ((byte >> 6) & 7));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
  }
}

}  // namespace

std::string quoted_name(std::string_view name) {
  bool needed = false;
  for (size_t at = 0; at < name.size() && !needed;) {
    const size_t n = printable_length(name.substr(at));
    needed = n == 0;
    at += n;
  }
  if (!needed) return std::string(name);

  std::string out = "'";
  bool escaping = false;  // inside $'...'
  for (size_t at = 0; at < name.size();) {
    const std::string_view rest = name.substr(at);
    if (rest[0] == '\'') {
      out += "'\\''";
      escaping = false;
      ++at;
      continue;
    }
    const size_t n = printable_length(rest);
    if (n > 0) {
      if (escaping) out += "''";
      escaping = false;
      out += rest.substr(0, n);
      at += n;
      continue;
    }
    if (!escaping) out += "'$'";
    escaping = true;
    out += '\\';
    const bool digit_follows = rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9';
    append_escape(out, static_cast<unsigned char>(rest[0]), digit_follows);
    ++at;
  }
  out += '\'';
  return out;
}

std::string printable_word(std::string_view word) {
  std::string out;
  for (size_t at = 0; at < word.size();) {
    const size_t n = printable_length(word.substr(at));
    out += n > 0 ? word.substr(at, n) : "?";
    at += n > 0 ? n : 1;
  }
  return out;
}
