// opslabel_test.cc: the label patcher run, real and dry, on small client files made here: which occurrences
// are found, the report lines as the redirected console writes them, the bytes and length of the file
// afterwards, the refusal to run without a client file, and the command line with its game directory.
#include "opslabel/opslabel.h"

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "console/console.h"
#include "files/binfile.h"
#include "frame/program.h"
#include "testing/body_run.h"
#include "testing/test_support.h"

namespace {

// A text placed at a 1-based position of a test file.
struct placed {
  int32_t position;
  std::string text;
};

body_run run_patcher(std::vector<std::string> args = {"opslabel"}) {
  return run_body(run_opslabel, std::move(args));
}

// A client of `size` bytes of '.' with the texts placed over it.
std::string client_bytes(size_t size, const std::vector<placed>& texts) {
  std::string bytes(size, '.');
  for (const placed& t : texts) bytes.replace(static_cast<size_t>(t.position - 1), t.text.size(), t.text);
  return bytes;
}

std::string replacement_of(const std::string& label) {
  for (const label_row& row : label_table)
    if (row.label == label) return std::string(row.replacement);
  ADD_FAILURE() << "no row for " << label;
  return {};
}

std::string report_line(const std::string& label) {
  return label + "  being changed to:  " + replacement_of(label) + "\r\n";
}

using opslabel_run = scratch_dir_test;

struct scan_case {
  const char* name;
  size_t size;
  std::vector<placed> planted;
  std::vector<std::string> reported;  // labels, in the order of their report lines
  std::vector<placed> patched;        // what the file holds afterwards over the planted bytes
};

const scan_case scan_cases[] = {
    {"first start in range", 300000, {{250000, "EXPLORATION"}}, {"EXPLORATION"}, {{250000, " SPECIAL!! "}}},
    {"starts one byte before the range", 300000, {{249999, "EXPLORATION"}}, {}, {}},
    {"last start in range", 300000, {{259981, "EXPLORATION"}}, {"EXPLORATION"}, {{259981, " SPECIAL!! "}}},
    {"starts one byte too late", 300000, {{259982, "EXPLORATION"}}, {}, {}},
    {"longest label at the last start",
     300000,
     {{259981, "REBEL GROUND ATTACK"}},
     {"REBEL GROUND ATTACK"},
     {{259981, std::string(19, '-')}}},
    {"reaches past the last scanned byte", 300000, {{259995, "SUPER REFIT"}}, {}, {}},
    {"repeated row reports twice",
     300000,
     {{251234, "BUILD FIGHTERS"}},
     {"BUILD FIGHTERS", "BUILD FIGHTERS"},
     {{251234, std::string(14, '-')}}},
    {"other case and other counts are left alone",
     300000,
     {{250100, "exploration"},
      {250200, "Exploration"},
      {250300, "Hsssss!"},
      {250400, "Hsssssss!"},
      {250500, "SUPER  SPY"},
      {250600, "rob ship"}},
     {},
     {}},
    {"overlap: both found from the bytes before the run, the later write wins",
     300000,
     {{252000, "DARK SENSEXPLORATION"}},
     {"DARK SENSE", "EXPLORATION"},
     {{252000, "--------- SPECIAL!! "}}},
    {"adjacent occurrences",
     300000,
     {{253000, "ROB SHIPSUPER SPY"}},
     {"ROB SHIP", "SUPER SPY"},
     {{253000, std::string(17, '-')}}},
    {"reported in order of start, not of table row",
     300000,
     {{250050, "REBEL GROUND ATTACK"}, {250100, "EXPLORATION"}, {250200, "Hssssss!"}},
     {"REBEL GROUND ATTACK", "EXPLORATION", "Hssssss!"},
     {{250050, std::string(19, '-')}, {250100, " SPECIAL!! "}, {250200, "--------"}}},
    {"label ending at the end of a short file",
     250020,
     {{250008, "LAY WEB MINES"}},
     {"LAY WEB MINES"},
     {{250008, std::string(13, '-')}}},
    {"file ending before the range", 1000, {{10, "EXPLORATION"}}, {}, {}},
    {"labels only outside the range",
     300000,
     {{100, "SUPER SPY"}, {200000, "ROB SHIP"}, {270000, "PILLAGE PLANET!"}},
     {},
     {}},
};

TEST_F(opslabel_run, finds_reports_and_patches_exactly_the_occurrences_that_start_in_range) {
  for (const scan_case& c : scan_cases) {
    SCOPED_TRACE(c.name);
    const std::string before = client_bytes(c.size, c.planted);
    write_whole_file("PLANETS.EXE", before);
    std::string expected_output;
    for (const std::string& label : c.reported) expected_output += report_line(label);

    // The dry run first: the same lines, and the file as it was.
    const body_run dry = run_patcher({"opslabel", "-n"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.output, expected_output);
    EXPECT_TRUE(read_whole_file("PLANETS.EXE") == before) << "the dry run wrote";

    const body_run r = run_patcher();

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.output, expected_output);
    std::string expected = before;
    for (const placed& p : c.patched)
      expected.replace(static_cast<size_t>(p.position - 1), p.text.size(), p.text);
    const std::string after = read_whole_file("PLANETS.EXE");
    EXPECT_EQ(after.size(), c.size);
    EXPECT_TRUE(after == expected) << "file bytes differ";
  }
}

// The scanned range of a client as a run reads it: bytes past the end of the file are 0.
std::vector<unsigned char> range_of(const std::string& client) {
  std::vector<unsigned char> range(scan_length, 0);
  for (size_t i = 0; i < range.size() && scan_first_position - 1 + i < client.size(); ++i)
    range[i] = static_cast<unsigned char>(client[scan_first_position - 1 + i]);
  return range;
}

// `client` after the first `count` writes of the run that found `changes` in it.
std::string after_writes(std::string client, const std::vector<label_change>& changes, size_t count) {
  const std::vector<unsigned char> range = range_of(client);
  for (size_t i = 0; i < count; ++i)
    client.replace(static_cast<size_t>(changes[i].start - 1), label_table[changes[i].row].label.size(),
                   change_bytes(changes, i, range.data()));
  return client;
}

// The label occurrences that changes rewrite, as "START LABEL", each once: the two rows that hold one label
// rewrite one occurrence.
std::vector<std::string> occurrences(const std::vector<label_change>& changes, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < changes.size(); ++i) {
    const std::string line = label_check_line(changes[i]);
    if (out.empty() || out.back() != line) out.push_back(line);
  }
  return out;
}

// A run cut off after any of its writes leaves the file holding exactly the label occurrences it has not
// rewritten yet, so that a check lists them and a second run makes those changes, ending with the bytes of a
// run that was not cut off: every replacement whole over its label, in the order of the report lines.
TEST(opslabel_changes, a_run_cut_off_after_any_write_leaves_exactly_the_changes_still_to_make) {
  std::vector<scan_case> cases(std::begin(scan_cases), std::end(scan_cases));
  cases.push_back({"overlaps on one byte, twice over",
                   300000,
                   {{252000, "DARK SENSEXPLORATION"}, {254000, "LAY WEB MINESUPER REFIT"}},
                   {},
                   {}});
  cases.push_back(
      {"repeated row beside an overlap", 300000, {{252000, "DARK SENSEXPLORATIONBUILD FIGHTERS"}}, {}, {}});
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = client_bytes(c.size, c.planted);
    const std::vector<label_change> changes = find_label_changes(range_of(before).data());
    std::string whole = before;
    for (const label_change& change : changes)
      whole.replace(static_cast<size_t>(change.start - 1), label_table[change.row].replacement.size(),
                    label_table[change.row].replacement);
    for (size_t done = 0; done <= changes.size(); ++done) {
      SCOPED_TRACE(testing::Message() << "after " << done << " of " << changes.size() << " writes");
      const std::string cut_off = after_writes(before, changes, done);
      const std::vector<label_change> left = find_label_changes(range_of(cut_off).data());
      EXPECT_EQ(occurrences(left, 0), occurrences(changes, done));
      EXPECT_TRUE(after_writes(cut_off, left, left.size()) == whole);
    }
  }
}

TEST_F(opslabel_run, report_line_of_exploration_is_exact) {
  write_whole_file("PLANETS.EXE", client_bytes(260000, {{250000, "EXPLORATION"}}));
  const body_run r = run_patcher();
  EXPECT_EQ(r.output, "EXPLORATION  being changed to:   SPECIAL!! \r\n");
  EXPECT_EQ(r.output.size(), 43u + 2u);
}

// Every row's label once, in table order; the first run patches all of them and a second run finds nothing.
TEST_F(opslabel_run, every_row_is_found_and_a_second_run_finds_nothing) {
  std::vector<placed> planted;
  std::string expected_output;
  std::vector<placed> patched;
  for (int i = 0; i < label_row_count - 1; ++i) {
    const int32_t at = 250000 + 100 * i;
    planted.push_back({at, std::string(label_table[i].label)});
    patched.push_back({at, std::string(label_table[i].replacement)});
    expected_output += report_line(std::string(label_table[i].label));
    if (label_table[i].label == "BUILD FIGHTERS") expected_output += report_line("BUILD FIGHTERS");
  }
  const std::string before = client_bytes(270000, planted);
  write_whole_file("PLANETS.EXE", before);

  const body_run first = run_patcher();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.output, expected_output);
  std::string expected = before;
  for (const placed& p : patched)
    expected.replace(static_cast<size_t>(p.position - 1), p.text.size(), p.text);
  EXPECT_TRUE(read_whole_file("PLANETS.EXE") == expected);

  const body_run second = run_patcher();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.output, "");
  EXPECT_TRUE(read_whole_file("PLANETS.EXE") == expected);
}

TEST(opslabel_dry_run, summary_counts_the_changes_or_says_none_was_found) {
  EXPECT_EQ(patch_dry_run_summary(13), "dry run: 13 labels would be changed; nothing written");
  EXPECT_EQ(patch_dry_run_summary(1), "dry run: 1 label would be changed; nothing written");
  EXPECT_EQ(patch_dry_run_summary(0),
            "dry run: no label found: PLANETS.EXE is already patched or is not the game client");
}

// Whatever the command line asks, a refused one touches no file, and --help and --version answer alone.
TEST_F(opslabel_run, command_line_is_read_before_any_file_is_touched) {
  const std::string before = client_bytes(260000, {{250000, "SUPER SPY"}});
  std::filesystem::create_directory("game");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"opslabel", "--help"}, 0},
      {{"opslabel", "--version"}, 0},
      {{"opslabel", "--dry-run", "--version"}, 0},
      {{"opslabel", "-h"}, 2},
      {{"opslabel", "--force", "other.exe"}, 2},
      {{"opslabel", "--dry"}, 2},
      {{"opslabel", "-n", "-x"}, 2},
      {{"opslabel", "game", "other"}, 2},
      {{"opslabel", "--", "game", "-n"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    write_whole_file("PLANETS.EXE", before);
    write_whole_file("game/PLANETS.EXE", before);
    const body_run r = run_patcher(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(read_whole_file("PLANETS.EXE") == before);
    EXPECT_TRUE(read_whole_file("game/PLANETS.EXE") == before);
  }
  std::filesystem::remove("PLANETS.EXE");
  std::filesystem::remove("game/PLANETS.EXE");
  EXPECT_EQ(run_patcher({"opslabel", "--help"}).status, 0);
  EXPECT_FALSE(file_exists("PLANETS.EXE"));
}

// The operand names the game directory, found whatever its letter case; the current one stays out of it.
TEST_F(opslabel_run, game_directory_operand_names_where_the_client_is) {
  const std::string before = client_bytes(260000, {{250000, "SUPER SPY"}});
  write_whole_file("PLANETS.EXE", before);
  std::filesystem::create_directory("Game1");
  write_whole_file("Game1/planets.exe", before);
  const body_run r = run_patcher({"opslabel", "game1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, report_line("SUPER SPY"));
  EXPECT_EQ(read_whole_file("Game1/planets.exe").substr(249999, 9), "---------");
  EXPECT_TRUE(read_whole_file("PLANETS.EXE") == before);

  for (const char* missing : {"NOSUCH", "PLANETS.EXE"}) {
    SCOPED_TRACE(missing);
    const body_run m = run_patcher({"opslabel", missing});
    EXPECT_EQ(m.error, err_path_not_found);
    EXPECT_EQ(m.output, "");
  }
  EXPECT_TRUE(read_whole_file("PLANETS.EXE") == before);
}

// Without a client there is nothing to patch: the run fails instead of creating an empty one.
TEST_F(opslabel_run, missing_client_fails_with_file_not_found_and_creates_nothing) {
  const body_run absent = run_patcher();
  EXPECT_EQ(absent.error, err_file_not_found);
  EXPECT_EQ(absent.output, "");
  EXPECT_TRUE(std::filesystem::is_empty("."));

  // A client that is there but no file cannot be opened: no missing file.
  std::filesystem::create_directory("PLANETS.EXE");
  const body_run directory = run_patcher();
  EXPECT_EQ(directory.error, err_path_file_access);
  EXPECT_TRUE(std::filesystem::is_directory("PLANETS.EXE"));
  EXPECT_TRUE(std::filesystem::is_empty("PLANETS.EXE"));
}

}  // namespace
