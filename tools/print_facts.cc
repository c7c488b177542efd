// print_facts.cc: prints, as one JSON object on standard output, the facts of the three programs that the
// whole-program tests, the benchmarks and the fuzz seed generator need: sizes, positions, file names, the
// label and hull tables, race names, screen and report texts, error messages. Every value is read from the
// programs' own headers and tables, so that the Python side never keeps a copy of its own.
#include <cstdio>
#include <string>
#include <string_view>

#include "editor.h"
#include "entry.h"
#include "error.h"
#include "hulls.h"
#include "library.h"
#include "opslabel.h"
#include "picmove.h"
#include "program.h"
#include "screen.h"
#include "slots.h"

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

// An error number under the name the services raise it by.
struct named_error {
  std::string_view name;
  int number;
};

#define NAMED_ERROR(constant) \
  named_error { #constant, (constant) }

constexpr named_error errors[] = {
    NAMED_ERROR(err_illegal_function_call),
    NAMED_ERROR(err_out_of_memory),
    NAMED_ERROR(err_out_of_string_space),
    NAMED_ERROR(err_device_fault),
    NAMED_ERROR(err_bad_file_name_or_number),
    NAMED_ERROR(err_file_not_found),
    NAMED_ERROR(err_file_already_open),
    NAMED_ERROR(err_device_io),
    NAMED_ERROR(err_disk_full),
    NAMED_ERROR(err_input_past_end),
    NAMED_ERROR(err_bad_record_number),
    NAMED_ERROR(err_bad_file_name),
    NAMED_ERROR(err_too_many_files),
    NAMED_ERROR(err_device_unavailable),
    NAMED_ERROR(err_permission_denied),
    NAMED_ERROR(err_disk_not_ready),
    NAMED_ERROR(err_disk_media),
    NAMED_ERROR(err_path_file_access),
    NAMED_ERROR(err_path_not_found),
};

#undef NAMED_ERROR

std::string common_facts() {
  json_object o;
  put_number(o, "slot_count", slot_count);
  put_number(o, "race_count", race_count);
  std::string_view names[race_count];
  for (int r = 1; r <= race_count; ++r) names[r - 1] = race_name(r);
  put_json(o, "race_names", text_array(names, race_count));
  put_number(o, "race_assignment_bytes", static_cast<long long>(sizeof(race_assignment::races)));
  put_json(o, "default_race_assignment", number_array(default_race_assignment().races, slot_count));
  json_object messages;
  for (const named_error& e : errors) put_text(messages, e.name, error_message(e.number));
  put_json(o, "error_messages", closed(messages));
  json_object report;
  put_number(report, "module_field", static_cast<long long>(module_field));
  put_text(report, "fatal_in_module", fatal_in_module);
  put_text(report, "fatal_at_address", fatal_at_address);
  put_text(report, "fatal_key_prompt", fatal_key_prompt);
  put_json(o, "fatal_report", closed(report));
  return closed(o);
}

std::string hullmix_facts() {
  json_object o;
  put_text(o, "module", hullmix_module);
  put_text(o, "assignment_base_name", assignment_base_name);
  put_text(o, "ship_list_base_name", ship_list_base_name);
  put_number(o, "hull_list_size", hull_list_size);
  put_number(o, "ship_list_row_bytes", ship_list_row_bytes);
  put_number(o, "ship_list_bytes", ship_list_bytes);
  std::string lists[race_count];
  for (int r = 0; r < race_count; ++r)
    lists[r] = number_array(built_in_hulls + r * hull_list_size, hull_list_size);
  put_json(o, "built_in_hulls", array_of(lists, race_count));
  put_text(o, "title_text", title_text);
  put_text(o, "heading_text", heading_text);
  put_text(o, "help_text", help_text);
  put_json(o, "slot_labels", text_array(slot_labels, slot_count));
  put_number(o, "first_slot_screen_row", first_slot_screen_row);
  put_json(o, "entry_prompts", text_array(entry_prompts, slot_count));
  put_number(o, "entry_bar_row", entry_bar_row);
  put_number(o, "field_value_limit", field_value_limit);
  put_json(o, "save_notice_lines", text_array(save_notice_lines, 2));
  put_text(o, "cancel_notice", cancel_notice);
  return closed(o);
}

std::string picmove_facts() {
  json_object o;
  put_text(o, "module", picmove_module);
  put_text(o, "assignment_file_name", assignment_file_name);
  put_text(o, "resource_file_name", resource_file_name);
  put_text(o, "library_file_name", library_file_name);
  put_number(o, "picture_size", picture_size);
  put_number(o, "record_size", record_size);
  put_number(o, "race_block_size", race_block_size);
  put_number(o, "library_pictures_start", library_pictures_start);
  put_number(o, "first_picture_position", library_picture_position(1, first_picture));
  put_number(o, "second_picture_position", library_picture_position(1, second_picture));
  put_number(o, "slot_record_table_bytes", static_cast<long long>(slot_count * sizeof(slot_record_pair)));
  put_number(o, "highest_record_number", highest_record_number);
  put_number(o, "lowest_record_number", lowest_record_number);
  put_text(o, "slot_report_head", slot_report_head);
  put_text(o, "slot_report_middle", slot_report_middle);
  return closed(o);
}

std::string opslabel_facts() {
  json_object o;
  put_text(o, "module", opslabel_module);
  put_text(o, "client_file_name", client_file_name);
  std::string rows[label_row_count];
  for (int i = 0; i < label_row_count; ++i) {
    json_object row;
    put_text(row, "label", label_table[i].label);
    put_text(row, "replacement", label_table[i].replacement);
    rows[i] = closed(row);
  }
  put_json(o, "label_table", array_of(rows, label_row_count));
  put_number(o, "scan_first_position", scan_first_position);
  put_number(o, "scan_last_position", scan_last_position);
  put_number(o, "scan_length", scan_length);
  put_number(o, "scan_window_size", scan_window_size);
  put_text(o, "label_report_separator", label_report_separator);
  return closed(o);
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "Usage: print_facts\nPrints the programs' facts as JSON.\n");
    return 2;
  }
  json_object facts;
  put_json(facts, "common", common_facts());
  put_json(facts, "hullmix", hullmix_facts());
  put_json(facts, "picmove", picmove_facts());
  put_json(facts, "opslabel", opslabel_facts());
  const std::string text = closed(facts) + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
