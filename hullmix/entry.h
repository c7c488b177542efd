// entry.h: the race number entry bar on row 23 and the numeric field inside it.
#pragma once
#include <cstdint>
#include <string_view>

#include "hullmix/state.h"

inline constexpr int entry_bar_row = 23;
inline constexpr int32_t field_value_limit = 32000;  // a buffer above this is refused with the bell

inline constexpr std::string_view entry_prompts[slot_count] = {
    " Player 1    ", " Player 2    ", " Player 3    ", " Player 4    ", " Player 5    ", " Player 6    ",
    " Player 7    ", " Player 8    ", " Player 9    ", " Player 10   ", " Player 11   ",
};

// The 13-character prompt in front of the field of slot k (1..11).
std::string_view entry_prompt(int slot);

// Reads a race number for slot k into the assignment, then gives row 23 back to the blue area and redraws
// the row highlighted. There is no way to abandon it: Enter always stores a value.
void edit_row(editor_state& state, int slot);

// A digit field at the cursor, in light red on the current background, until Enter; the value limited to
// `upper` first, then to `lower`.
int16_t read_number_field(int16_t upper, int16_t lower);
