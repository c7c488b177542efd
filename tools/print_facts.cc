// print_facts.cc: prints, as one JSON object on standard output, the facts of the three programs that the
// whole-program tests, the benchmarks and the fuzz seed generator need: sizes, positions, file names, the
// label and hull tables, race names, screen and report texts, error messages, the terminal key sequences.
// Every value is read from the programs' own headers and tables, so that the Python side never keeps a copy
// of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "console/key_names.h"
#include "files/backup.h"
#include "files/binfile.h"
#include "files/os.h"
#include "frame/command_line.h"
#include "frame/fatal.h"
#include "frame/program.h"
#include "game/slots.h"
#include "hullmix/editor.h"
#include "hullmix/entry.h"
#include "hullmix/hulls.h"
#include "hullmix/queries.h"
#include "hullmix/screen.h"
#include "hullmix/set.h"
#include "opslabel/opslabel.h"
#include "picmove/library.h"
#include "picmove/picmove.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"

namespace {

// One JSON object being written: its members so far, comma-separated.
struct json_object {
  std::string members;
};

// The text as a JSON string; bytes outside printable ASCII become \u00XX, so that a reader decoding the
// string as Latin-1 gets the very bytes back.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(b));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Adds a member whose value is already JSON text.
void put_json(json_object& object, std::string_view name, const std::string& json) {
  if (!object.members.empty()) object.members += ",\n";
  object.members += quoted(name) + ": " + json;
}

void put_number(json_object& object, std::string_view name, long long value) {
  put_json(object, name, std::to_string(value));
}

void put_text(json_object& object, std::string_view name, std::string_view text) {
  put_json(object, name, quoted(text));
}

std::string closed(const json_object& object) { return "{\n" + object.members + "\n}"; }

// The elements joined into a JSON array.
std::string array_of(const std::string* values, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i > 0 ? ", " : "") + values[i];
  return out + "]";
}

std::string text_array(const std::string_view* texts, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i > 0 ? ", " : "") + quoted(texts[i]);
  return out + "]";
}

std::string number_array(const int16_t* numbers, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
  return out + "]";
}

// A constant of the programs under its own name, so that the JSON names are the headers' names.
struct number_fact {
  std::string_view name;
  long long value;
};

struct text_fact {
  std::string_view name;
  std::string_view text;
};

#define FACT(constant) \
  { #constant, (constant) }

void put_numbers(json_object& object, std::initializer_list<number_fact> facts) {
  for (const number_fact& f : facts) put_number(object, f.name, f.value);
}

void put_texts(json_object& object, std::initializer_list<text_fact> facts) {
  for (const text_fact& f : facts) put_text(object, f.name, f.text);
}

// The error numbers by name, for their messages.
constexpr number_fact errors[] = {
    FACT(err_illegal_function_call),
    FACT(err_out_of_memory),
    FACT(err_out_of_string_space),
    FACT(err_device_fault),
    FACT(err_bad_file_name_or_number),
    FACT(err_file_not_found),
    FACT(err_file_already_open),
    FACT(err_device_io),
    FACT(err_disk_full),
    FACT(err_input_past_end),
    FACT(err_bad_record_number),
    FACT(err_bad_file_name),
    FACT(err_too_many_files),
    FACT(err_device_unavailable),
    FACT(err_permission_denied),
    FACT(err_disk_not_ready),
    FACT(err_disk_media),
    FACT(err_path_file_access),
    FACT(err_path_not_found),
};

std::string common_facts() {
  json_object o;
  put_numbers(o, {FACT(slot_count), FACT(race_count), FACT(module_field), FACT(con_rows), FACT(con_cols),
                  FACT(usage_width)});
  put_number(o, "race_assignment_bytes", static_cast<long long>(sizeof(race_assignment::races)));
  put_texts(o, {FACT(fatal_in_module), FACT(fatal_at_address), FACT(fatal_key_prompt), FACT(lock_wait_head),
                FACT(lock_wait_for_writer), FACT(lock_wait_for_any), FACT(temporary_name_infix),
                FACT(check_game_separator), FACT(foreign_link_reason), FACT(write_error_head),
                FACT(write_error_report_lost)});
  std::string_view names[race_count];
  for (int r = 1; r <= race_count; ++r) names[r - 1] = race_name(r);
  put_json(o, "race_names", text_array(names, race_count));
  json_object messages;
  for (const number_fact& e : errors) put_text(messages, e.name, error_message(static_cast<int>(e.value)));
  put_json(o, "error_messages", closed(messages));
  return closed(o);
}

std::string_view kind_label(backup_kind kind) {
  switch (kind) {
    case backup_kind::none: return "none";
    case backup_kind::numbered: return "numbered";
    case backup_kind::existing: return "existing";
    case backup_kind::simple: return "simple";
  }
  return "?";
}

// What the backup options take and what a backup is called, or said when it cannot be made.
std::string backup_facts() {
  json_object o;
  put_texts(o, {FACT(default_backup_suffix), FACT(numbered_backup_head), FACT(numbered_backup_tail),
                FACT(backup_failure_middle), FACT(backup_not_ordinary), FACT(backup_temporary_infix),
                FACT(backup_control_variable), FACT(backup_suffix_variable), FACT(backup_control_invalid),
                FACT(backup_control_ambiguous), FACT(backup_control_for), FACT(backup_control_of_option),
                FACT(backup_control_of_variable), FACT(backup_control_end), FACT(backup_control_valid),
                FACT(backup_control_item), FACT(verbose_backup_head), FACT(verbose_backup_arrow)});
  put_texts(o, {{"verbose_backup_quote", std::string_view(&verbose_backup_quote, 1)}});
  put_texts(o, {{"backup_option", backup_option_row.long_name},
                {"backup_short_option", backup_option_row.short_name},
                {"suffix_option", backup_suffix_option_row.long_name},
                {"suffix_short_option", backup_suffix_option_row.short_name},
                {"verbose_option", verbose_option_row.long_name},
                {"verbose_short_option", verbose_option_row.short_name}});
  // The names of the kinds as a host gives them, with the kind each names, in the order a refusal lists them.
  std::vector<std::string> names;
  for (const backup_kind_name& entry : backup_kind_names) {
    json_object name;
    put_texts(name, {{"name", entry.name}, {"kind", kind_label(entry.kind)}});
    names.push_back(closed(name));
  }
  put_json(o, "kind_names", array_of(names.data(), static_cast<int>(names.size())));
  return closed(o);
}

std::string hullmix_facts() {
  json_object o;
  put_numbers(o, {FACT(hull_list_size), FACT(ship_list_row_bytes), FACT(ship_list_bytes),
                  FACT(first_slot_screen_row), FACT(entry_bar_row), FACT(field_value_limit)});
  put_texts(o, {FACT(hullmix_module), FACT(assignment_base_name), FACT(ship_list_base_name), FACT(title_text),
                FACT(heading_text), FACT(help_text), FACT(cancel_notice)});
  std::string lists[race_count];
  for (int r = 0; r < race_count; ++r)
    lists[r] = number_array(built_in_hulls + static_cast<ptrdiff_t>(r) * hull_list_size, hull_list_size);
  put_json(o, "built_in_hulls", array_of(lists, race_count));
  put_json(o, "slot_labels", text_array(slot_labels, slot_count));
  put_json(o, "entry_prompts", text_array(entry_prompts, slot_count));
  put_json(o, "save_notice_lines", text_array(save_notice_lines, 2));
  put_json(o, "changed_notice_lines", text_array(changed_notice_lines, 2));
  put_texts(o, {FACT(changed_note_tail)});
  put_number(o, "changed_exit_status", changed_exit_status);
  put_numbers(o, {FACT(title_row), FACT(heading_row), FACT(title_col), FACT(blank_area_first_row),
                  FACT(blank_area_last_row), FACT(help_row), FACT(save_notice_row), FACT(cancel_notice_row),
                  FACT(notice_col), FACT(notice_seconds), FACT(text_columns)});
  // How the screen fits a smaller terminal: the rows left out in their order, the least size, the notice.
  std::string spare[spare_screen_row_count];
  for (int i = 0; i < spare_screen_row_count; ++i) spare[i] = std::to_string(spare_screen_rows[i]);
  put_json(o, "spare_screen_rows", array_of(spare, spare_screen_row_count));
  put_number(o, "fit_min_cols", editor_screen_fit.min_cols);
  put_number(o, "fit_min_rows", editor_screen_fit.min_rows);
  put_texts(o, {{"fit_program", editor_screen_fit.program},
                FACT(too_small_needs),
                FACT(too_small_this_one),
                FACT(screen_refusal_head),
                FACT(screen_refusal_no_term)});
  // The lines of --list and --check.
  put_texts(o, {{"list_separator", std::string_view(&list_separator, 1)},
                FACT(list_default_middle),
                FACT(list_default_tail),
                FACT(ship_check_head),
                FACT(ship_check_race),
                FACT(ship_check_name),
                FACT(ship_check_tail),
                FACT(assignment_check_missing),
                FACT(assignment_check_short_head),
                FACT(assignment_check_short_middle),
                FACT(assignment_check_short_tail)});
  // The options of --set and --defaults, their pairs and the refusals of a pair.
  put_texts(o, {{"set_option", set_option_row.long_name},
                {"defaults_option", defaults_option_row.long_name},
                {"set_pair_separator", std::string_view(&set_pair_separator, 1)},
                {"set_pair_joiner", std::string_view(&set_pair_joiner, 1)},
                FACT(set_refusal_head),
                FACT(set_refusal_for),
                FACT(set_refusal_why),
                FACT(set_reason_not_a_pair),
                FACT(set_reason_slot),
                FACT(set_reason_race),
                FACT(set_reason_twice_head),
                FACT(set_reason_twice),
                FACT(set_refusal_end)});
  // The preview of a save and its refusal; the editor's trace line once it gave the terminal back.
  put_texts(o, {{"preview_option", preview_option_row.long_name},
                {"preview_short_option", preview_option_row.short_name},
                FACT(preview_refusal),
                FACT(preview_head),
                FACT(preview_race),
                FACT(preview_name),
                FACT(preview_name_tail),
                FACT(preview_arrow),
                FACT(saved_trace_head),
                FACT(saved_trace_joiner),
                FACT(saved_trace_in),
                FACT(saved_trace_nothing),
                FACT(saved_trace_no_change),
                FACT(cancel_trace)});
  return closed(o);
}

std::string picmove_facts() {
  json_object o;
  put_numbers(o, {FACT(picture_size), FACT(record_size), FACT(race_block_size), FACT(library_pictures_start),
                  FACT(highest_record_number), FACT(lowest_record_number)});
  // The table at the start of the library holds each slot's pair as the record pair does: two 4-byte numbers.
  put_number(o, "slot_record_table_bytes", static_cast<long long>(sizeof(slot_record_pair)) * slot_count);
  put_number(o, "first_picture_position", library_picture_position(1, first_picture));
  put_number(o, "second_picture_position", library_picture_position(1, second_picture));
  put_texts(o, {FACT(picmove_module),
                FACT(picmove_name),
                FACT(assignment_file_name),
                FACT(resource_file_name),
                FACT(library_file_name),
                FACT(slot_report_head),
                FACT(slot_report_middle),
                FACT(install_dry_run_head),
                FACT(install_dry_run_one_installed),
                FACT(install_dry_run_many_installed),
                FACT(install_dry_run_skipped_head),
                FACT(install_dry_run_skipped_middle),
                FACT(install_dry_run_skipped_tail),
                FACT(install_dry_run_tail),
                FACT(short_library_length),
                FACT(short_library_race),
                FACT(short_library_first),
                FACT(short_library_second),
                FACT(short_library_tail),
                FACT(slot_check_head),
                FACT(slot_check_race),
                FACT(slot_check_name),
                FACT(slot_check_tail)});
  return closed(o);
}

std::string opslabel_facts() {
  json_object o;
  put_numbers(o, {FACT(scan_first_position), FACT(scan_last_position), FACT(scan_length),
                  FACT(scan_window_size), FACT(scan_last_start)});
  put_texts(
      o, {FACT(opslabel_module), FACT(opslabel_name), FACT(client_file_name), FACT(label_report_separator),
          FACT(patch_dry_run_head), FACT(patch_dry_run_one_change), FACT(patch_dry_run_many_changes),
          FACT(patch_dry_run_no_label_head), FACT(patch_dry_run_no_label_tail), FACT(label_check_separator)});
  std::string rows[label_row_count];
  for (int i = 0; i < label_row_count; ++i) {
    json_object row;
    put_texts(row, {{"label", label_table[i].label}, {"replacement", label_table[i].replacement}});
    rows[i] = closed(row);
  }
  put_json(o, "label_table", array_of(rows, label_row_count));
  return closed(o);
}

std::string_view modifier_name(key_modifier m) {
  switch (m) {
    case key_modifier::none: return "none";
    case key_modifier::shift: return "shift";
    case key_modifier::ctrl: return "ctrl";
    case key_modifier::alt: return "alt";
    case key_modifier::several: return "several";
  }
  return "?";
}

// The terminal key sequences with the key each stands for, the PC scan codes of those keys, the key texts
// the programs compare with, and the brackets of a paste with the mode that asks for them, so that a test
// sends the bytes the decoder's own table lists.
std::string key_facts() {
  json_object o;
  put_number(o, "key_sequence_gap_ms", key_sequence_gap_ns / 1'000'000);
  put_texts(o, {FACT(key_up), FACT(key_down), FACT(key_left), FACT(key_right), FACT(key_home), FACT(key_end),
                FACT(key_insert), FACT(key_delete), FACT(key_f1), FACT(key_enter), FACT(key_backspace),
                FACT(key_escape), FACT(key_tab)});
  put_texts(o, {FACT(paste_start), FACT(paste_end), FACT(paste_mode_on), FACT(paste_mode_off)});
  std::vector<std::string> keys(pc_key_count);
  for (size_t i = 0; i < pc_key_count; ++i) {
    json_object k;
    put_text(k, "name", pc_keys[i].name);
    put_numbers(k, {{"none", pc_keys[i].plain},
                    {"shift", pc_keys[i].shift},
                    {"ctrl", pc_keys[i].ctrl},
                    {"alt", pc_keys[i].alt}});
    keys[i] = closed(k);
  }
  put_json(o, "pc_keys", array_of(keys.data(), static_cast<int>(keys.size())));
  std::vector<std::string> sequences(key_sequence_count);
  for (size_t i = 0; i < key_sequence_count; ++i) {
    const key_sequence& s = key_sequences[i];
    json_object q;
    put_text(q, "bytes", s.bytes);
    put_text(q, "text", s.text);
    put_text(q, "key", s.key >= 0 ? pc_keys[s.key].name : std::string_view());
    put_text(q, "modifier", modifier_name(s.modifier));
    sequences[i] = closed(q);
  }
  put_json(o, "sequences", array_of(sequences.data(), static_cast<int>(sequences.size())));
  return closed(o);
}

#undef FACT

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "Usage: print_facts\nPrints the programs' facts as JSON.\n");
    return 2;
  }
  json_object facts;
  put_json(facts, "common", common_facts());
  put_json(facts, "backups", backup_facts());
  put_json(facts, "hullmix", hullmix_facts());
  put_json(facts, "picmove", picmove_facts());
  put_json(facts, "opslabel", opslabel_facts());
  put_json(facts, "keys", key_facts());
  const std::string text = closed(facts) + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
