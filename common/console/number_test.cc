// number_test.cc: the number texts of the console in the 16-bit integer and the single-precision form.
// Expected texts are worked out by hand from the exact value of the single-precision number.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"

namespace {

struct number_case {
  double value;
  num_form form;
  const char* text;
};

void expect_texts(const std::vector<number_case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(number_text(c.value, c.form), c.text)
        << "value " << c.value << (c.form == num_form::int16 ? " (int16)" : " (single)");
}

TEST(number_text, integer_form) {
  expect_texts({
      {7, num_form::int16, " 7 "},
      {-7, num_form::int16, "-7 "},
      {-12, num_form::int16, "-12 "},
      {0, num_form::int16, " 0 "},
      {-32768, num_form::int16, "-32768 "},
      {32767, num_form::int16, " 32767 "},
      {10, num_form::int16, " 10 "},
  });
}

// Values that are not 16-bit integers: nearest whole number, held to the 16-bit range.
TEST(number_text, integer_form_of_values_outside_the_type) {
  expect_texts({
      {2.5, num_form::int16, " 3 "},
      {-2.5, num_form::int16, "-3 "},
      {40000, num_form::int16, " 32767 "},
      {-40000, num_form::int16, "-32768 "},
      {NAN, num_form::int16, " 0 "},
  });
}

TEST(number_text, single_form_documented_examples) {
  expect_texts({
      {11, num_form::single, " 11 "},
      {1234567, num_form::single, " 1234567 "},
      {12345678, num_form::single, " 1.234568E+07 "},
      {0.5, num_form::single, " .5 "},
      {0.0001, num_form::single, " .0001 "},  // the float is 9.9999997e-05: the 8th digit carries
      {0.00000001, num_form::single, " 1E-08 "},
      {-2.25, num_form::single, "-2.25 "},
      {3, num_form::single, " 3 "},
  });
}

TEST(number_text, small_whole_numbers_read_alike_in_both_forms) {
  for (int v = 1; v <= 11; ++v) {
    const std::string want = " " + std::to_string(v) + " ";
    EXPECT_EQ(number_text(v, num_form::int16), want);
    EXPECT_EQ(number_text(v, num_form::single), want);
  }
  EXPECT_EQ(number_text(-32768, num_form::single), "-32768 ");
  EXPECT_EQ(number_text(1000000, num_form::single), " 1000000 ");
  EXPECT_EQ(number_text(9999999, num_form::single), " 9999999 ");
}

TEST(number_text, single_form_rounding_and_limits) {
  expect_texts({
      // 9999999.5 has no float of its own; it becomes 1E+07, eight digits in front of the point.
      {9999999.5, num_form::single, " 1E+07 "},
      {10000000, num_form::single, " 1E+07 "},
      {-10000000, num_form::single, "-1E+07 "},
      // Exact halves round up on the 8th digit, never to even.
      {1234567.5, num_form::single, " 1234568 "},
      {1234568.5, num_form::single, " 1234569 "},
      {4999999.5, num_form::single, " 5000000 "},
      {8388607.5, num_form::single, " 8388608 "},
      // The 8th digit decides by itself: 1.23456847667... rounds down though its 9th digit is 7.
      {1.234568476676941, num_form::single, " 1.234568 "},
      {0.1, num_form::single, " .1 "},              // float 0.100000001490...
      {1.0 / 3.0, num_form::single, " .3333333 "},  // float 0.333333343267...
      {2.0 / 3.0, num_form::single, " .6666667 "},  // float 0.666666686534...
      {123.456, num_form::single, " 123.456 "},     // float 123.456001281...
      {0.05, num_form::single, " .05 "},
      {0.1234567, num_form::single, " .1234567 "},
      {1e-6, num_form::single, " .000001 "},    // float 9.99999997e-07 carries to 1E-06
      {1e-7, num_form::single, " .0000001 "},   // exponent -7 is still plain
      {1.5e-7, num_form::single, " 1.5E-07 "},  // digits 15, exponent -8: exponent form
      {-1e-8, num_form::single, "-1E-08 "},
      {1.5e10, num_form::single, " 1.5E+10 "},
      {1e38, num_form::single, " 1E+38 "},  // float 9.99999968e37 carries
      {FLT_MAX, num_form::single, " 3.402823E+38 "},
      {FLT_MIN, num_form::single, " 1.175494E-38 "},
      {1.401298464324817e-45, num_form::single, " 1.401298E-45 "},  // the smallest denormal
      {1000, num_form::single, " 1000 "},
      {0, num_form::single, " 0 "},
      {-0.0, num_form::single, " 0 "},
  });
}

// Outside the single-precision range the largest value shows; a value that is not a number shows as 0.
TEST(number_text, single_form_outside_the_range) {
  expect_texts({
      {1e39, num_form::single, " 3.402823E+38 "},
      {-HUGE_VAL, num_form::single, "-3.402823E+38 "},
      {NAN, num_form::single, " 0 "},
      {1e-50, num_form::single, " 0 "},
  });
}

// Over a sweep of single-precision values from the smallest denormal to the largest value: the text reads
// back as a value within half a unit of the 7th significant digit, with at most 7 digits and no trailing
// zero after a point. Checked by reading the text back, not by forming it a second time.
TEST(number_text, single_form_is_the_nearest_seven_digit_value_across_the_range) {
  int failures = 0;
  for (uint32_t bits = 1; bits < 0x7F800000u && failures < 10; bits += 7919) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const std::string text = number_text(f, num_form::single);
    ASSERT_GE(text.size(), 3u);
    const std::string body = text.substr(1, text.size() - 2);
    const double back = std::strtod(body.c_str(), nullptr);
    const double exact = f;
    const double unit = std::pow(10.0, std::floor(std::log10(exact)) - 6);
    const std::string mantissa = body.substr(0, body.find('E'));
    int digits = 0;
    bool leading = true;
    for (const char ch : mantissa) {
      if (ch == '.' || (leading && ch == '0')) continue;
      leading = false;
      ++digits;
    }
    const bool point_with_trailing_zero = mantissa.find('.') != std::string::npos && mantissa.back() == '0';
    if (text[0] != ' ' || text.back() != ' ' || std::fabs(back - exact) > 0.5 * unit * (1 + 1e-9) ||
        digits > 7 || point_with_trailing_zero) {
      ADD_FAILURE() << "float " << std::hexfloat << exact << " gave \"" << text << "\"";
      ++failures;
    }
  }
}

}  // namespace
