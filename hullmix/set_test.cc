// set_test.cc: the races --set and --defaults read off a command line, and the pairs they refuse, each
// named on the first line of standard error.
#include "hullmix/set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/names.h"
#include "hullmix/editor.h"
#include "testing/body_run.h"
#include "testing/console_memory.h"

namespace {

// Either `settings` or `errors` carries the answer: after a refusal `settings` keeps its defaults,
// so a test looks at `status` first.
struct read_outcome {
  int status = -1;     // -1: the command line was taken
  std::string errors;  // the first line of standard error
  slot_settings settings;
};

// Runs the command line in this process as far as the settings. A refusal ends the program by
// throwing program_end, which is caught here and becomes the status. `args` is a copy, so the
// program name can go in front without changing the caller's case.
read_outcome read_settings(std::vector<std::string> args) {
  read_outcome r;
  args.insert(args.begin(), "hullmix");
  con_use_memory_stream();
  testing::internal::CaptureStderr();
  try {
    std::vector<char*> argv = argv_of(args);
    begin_program(static_cast<int>(args.size()), argv.data());  // named as run_program names it
    const command_line line = read_command_line(static_cast<int>(args.size()), argv.data(), hullmix_options);
    r.settings = read_slot_settings(line);
  } catch (const program_end& end) {
    r.status = end.status;
  }
  // Reached on both paths, because googletest allows one stderr capture at a time and the next
  // call starts its own.
  const std::string errors = testing::internal::GetCapturedStderr();
  // With no line feed, find gives npos and the whole text is kept.
  r.errors = errors.substr(0, errors.find('\n'));
  return r;
}

// Values go through trimmed and number_in, so "02=0011" sets slot 2 to race 11. Repeated options
// add up, and the operand "." changes no slot.
TEST(set_settings, pairs_in_any_form_give_the_slots_their_races) {
  const struct {
    std::vector<std::string> args;
    bool from_defaults;
    std::vector<int> races;  // by slot, 0 for a slot left as it is
  } cases[] = {
      {{}, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"--set", "3=7"}, false, {0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"--set", "3=crystalline,5=BIRD MAN", "--set=1=fEd", "--set", "11=Colonial"},
       false,
       {1, 0, 7, 0, 3, 0, 0, 0, 0, 0, 11}},
      {{"--set", " 4 = Fascist , 10=10", "."}, false, {0, 0, 0, 4, 0, 0, 0, 0, 0, 10, 0}},
      {{"--set", "02=0011"}, false, {0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"--defaults"}, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"--set", "6=robotic", "--defaults", "--defaults"}, true, {0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const read_outcome r = read_settings(c.args);
    // Stops at a refused case, whose default settings would only add misleading failures below.
    ASSERT_EQ(r.status, -1) << r.errors;
    // Holds because each case with arguments has --set or --defaults among them.
    EXPECT_EQ(r.settings.asked, !c.args.empty());
    EXPECT_EQ(r.settings.from_defaults, c.from_defaults);
    // Widened from int16_t to compare with the expected list; index 0 is slot 1.
    EXPECT_EQ(std::vector<int>(r.settings.races, r.settings.races + slot_count), c.races);
  }
}

// Pairs are checked left to right: "3=7," passes its first pair, then fails on the empty one after
// the comma. The first '=' splits a pair, so "3=7=8" has the race text "7=8". A slot set twice is
// refused even with the same race, and --defaults in between does not clear it.
TEST(set_settings, a_pair_that_sets_no_slot_to_a_race_is_refused_by_name) {
  const std::string not_a_pair(set_reason_not_a_pair);
  const std::string slot(set_reason_slot);
  const std::string race(set_reason_race);
  const struct {
    std::vector<std::string> args;
    // The pair as typed, blanks included, since the refusal quotes it untrimmed.
    std::string pair, reason;
  } cases[] = {
      {{"--set", "3"}, "3", not_a_pair},
      {{"--set", ""}, "", not_a_pair},
      {{"--set", "=7"}, "=7", not_a_pair},
      {{"--set", "3= "}, "3= ", not_a_pair},
      {{"--set", "3=7,"}, "", not_a_pair},
      {{"--set", "3=7,,4=1"}, "", not_a_pair},
      {{"--set", "0=1"}, "0=1", slot},
      {{"--set", "12=1"}, "12=1", slot},
      {{"--set", "-1=1"}, "-1=1", slot},
      {{"--set", "x=1"}, "x=1", slot},
      {{"--set", "99999999999999999999=1"}, "99999999999999999999=1", slot},
      {{"--set", "3=0"}, "3=0", race},
      {{"--set", "3=12"}, "3=12", race},
      {{"--set", "3=-4"}, "3=-4", race},
      {{"--set", "3=+4"}, "3=+4", race},
      {{"--set", "3=99999999999999999999"}, "3=99999999999999999999", race},
      {{"--set", "3=Klingon"}, "3=Klingon", race},
      {{"--set", "3=Bird"}, "3=Bird", race},
      {{"--set", "3=bird  man"}, "3=bird  man", race},
      {{"--set", "3=7=8"}, "3=7=8", race},
      {{"--set", "1=2,3=7,3=fed"},
       "3=fed",
       std::string(set_reason_twice_head) + "3" + std::string(set_reason_twice) + "3=7" +
           std::string(set_refusal_end)},
      {{"--set", "3=7", "--defaults", "--set", "03=7"},
       "03=7",
       std::string(set_reason_twice_head) + "3" + std::string(set_reason_twice) + "3=7" +
           std::string(set_refusal_end)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const read_outcome r = read_settings(c.args);
    EXPECT_EQ(r.status, 2);
    // Built from the constants refuse_pair uses, so this checks the order of the parts and the
    // choice of reason, not the wording.
    EXPECT_EQ(r.errors, "hullmix: " + std::string(set_refusal_head) + c.pair + std::string(set_refusal_for) +
                            "--set" + std::string(set_refusal_why) + c.reason);
  }
}

TEST(set_settings, a_race_is_named_by_its_number_or_its_name_in_any_case) {
  for (int race = 1; race <= race_count; ++race) {
    const std::string name(race_name(race));
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    for (const std::string& text : {std::to_string(race), name, lower, "  " + ascii_upper(name) + "\t"})
      EXPECT_EQ(race_named(text), race) << text;
  }
  // A name must match whole, so "Fe" and "Feds" both fail; blanks are dropped only at the ends, so
  // "1 1" is not 11.
  for (const char* text : {"", " ", "0", "12", "Feds", "Fe", "BirdMan", "1 1", "x"})
    EXPECT_EQ(race_named(text), 0) << text;
}

}  // namespace
