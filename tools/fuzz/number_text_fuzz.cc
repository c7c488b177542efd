// number_text_fuzz.cc: fuzzes the console's number texts over arbitrary values of both forms and checks each
// text, and what con_write_number writes, against a reference formatter written separately from the rules:
// sign character, 7 significant digits rounded half up on the 8th, plain or exponent form, trailing blank.
//
// Input: one byte choosing how the rest is read, then the value's bytes:
//   0: 16-bit integer form of a double (8 bytes)     1: single-precision form of a double (8 bytes)
//   2: single-precision form of a float (4 bytes)    3: 16-bit integer form of an int16 (2 bytes)
// bit 2 of the first byte asks for a line end after the number.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "fuzz_support.h"

namespace {

// --- reference: 16-bit integer form ---------------------------------------------------------------------

// Values that are not 16-bit integers are taken as the nearest whole number (halves away from zero), held to
// -32768..32767; a value that is not a number counts as 0.
std::string reference_int16_text(double value) {
  long whole = 0;
  if (!std::isnan(value)) {
    if (value <= -32768.0)
      whole = -32768;
    else if (value >= 32767.0)
      whole = 32767;
    else
      whole = static_cast<long>(std::round(value));
  }
  std::string text = whole < 0 ? "-" : " ";
  text += std::to_string(whole < 0 ? -whole : whole);
  text += " ";
  return text;
}

// --- reference: single-precision form -------------------------------------------------------------------

// A non-negative whole number as decimal digits, least significant first.
using big_decimal = std::vector<int>;

void multiply(big_decimal& n, int factor) {
  int carry = 0;
  for (int& d : n) {
    const int v = d * factor + carry;
    d = v % 10;
    carry = v / 10;
  }
  while (carry > 0) {
    n.push_back(carry % 10);
    carry /= 10;
  }
}

// The exact decimal value of a finite, non-negative float: its digits (most significant first, no leading
// zero) and the power of ten of the last one. Worked out from the bits: significand x 2^q, and for q < 0
// that is significand x 5^-q x 10^q.
struct exact_decimal {
  std::string digits;
  int exponent;
};

exact_decimal exact_value(float magnitude) {
  uint32_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int field = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t significand = bits & 0x7FFFFF;
  int q = -149;
  if (field != 0) {
    significand |= 0x800000;
    q = field - 150;
  }
  big_decimal n;
  for (uint32_t s = significand; s > 0; s /= 10) n.push_back(static_cast<int>(s % 10));
  int exponent = 0;
  if (q >= 0) {
    for (int i = 0; i < q; ++i) multiply(n, 2);
  } else {
    for (int i = 0; i < -q; ++i) multiply(n, 5);
    exponent = q;
  }
  exact_decimal e{"", exponent};
  for (auto it = n.rbegin(); it != n.rend(); ++it) e.digits.push_back(static_cast<char>('0' + *it));
  return e;
}

std::string reference_single_text(double value) {
  float f = 0.0f;
  if (!std::isnan(value)) {
    f = static_cast<float>(value);
    if (std::isinf(f)) f = f < 0 ? -FLT_MAX : FLT_MAX;
  }
  const std::string sign = f < 0 ? "-" : " ";
  const float magnitude = std::fabs(f);
  if (magnitude == 0.0f) return sign + "0 ";

  // 7 significant digits, half up on the 8th.
  exact_decimal x = exact_value(magnitude);
  std::string digits = x.digits;
  int e = x.exponent;
  if (digits.size() > 7) {
    const bool up = digits[7] >= '5';
    e += static_cast<int>(digits.size()) - 7;
    digits.resize(7);
    if (up) {
      int i = 6;
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0)
        ++digits[static_cast<size_t>(i)];
      else
        digits.insert(digits.begin(), '1');
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++e;
  }
  const int n = static_cast<int>(digits.size());
  const int k = n + e;

  std::string body;
  if (e >= -7 && e <= 7 && k <= 7) {
    if (k <= 0) {
      body = ".";
      for (int i = 0; i < -k; ++i) body += "0";
      body += digits;
    } else if (k < n) {
      body = digits.substr(0, static_cast<size_t>(k)) + "." + digits.substr(static_cast<size_t>(k));
    } else {
      body = digits;
      for (int i = 0; i < e; ++i) body += "0";
    }
  } else {
    body = digits.substr(0, 1);
    if (n > 1) body += "." + digits.substr(1);
    const int shown = e + n - 1;
    const int a = shown < 0 ? -shown : shown;
    body += "E";
    body += shown < 0 ? "-" : "+";
    body += static_cast<char>('0' + a / 10);
    body += static_cast<char>('0' + a % 10);
  }
  return sign + body + " ";
}

std::string describe(double value, num_form form) {
  char text[96];
  std::snprintf(text, sizeof text, "%s value %.17g (%a)", form == num_form::int16 ? "int16" : "single", value,
                value);
  return text;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] & 3;
  const bool line_end = (data[0] & 4) != 0;
  const size_t need = kind <= 1 ? 8 : kind == 2 ? 4 : 2;
  if (size < 1 + need) return 0;

  double value = 0;
  num_form form = num_form::single;
  if (kind <= 1) {
    std::memcpy(&value, data + 1, 8);
    form = kind == 0 ? num_form::int16 : num_form::single;
  } else if (kind == 2) {
    float f;
    std::memcpy(&f, data + 1, 4);
    value = f;
  } else {
    int16_t i;
    std::memcpy(&i, data + 1, 2);
    value = i;
    form = num_form::int16;
  }

  const std::string want =
      form == num_form::int16 ? reference_int16_text(value) : reference_single_text(value);
  const std::string got = number_text(value, form);
  if (got != want) fuzz::fail(describe(value, form) + ": got \"" + got + "\", want \"" + want + "\"");

  // Written at column 1 of the redirected console, the text comes out unchanged, then CR LF if asked.
  con_use_memory();
  con_write_number(value, form, line_end);
  const std::string written = memory_output();
  const std::string want_written = want + (line_end ? "\r\n" : "");
  if (written != want_written)
    fuzz::fail(describe(value, form) + ": con_write_number wrote \"" + fuzz::shown(written) + "\", want \"" +
               fuzz::shown(want_written) + "\"");
  return 0;
}
