// picmove_test.cc: whole installation runs in a scratch directory, real and dry: which records receive which
// pictures, what stays untouched, the slot report lines as the redirected console writes them, how a bad
// record number or a short library stops the run with earlier pictures kept, the refusal to run without both
// files, and the command line with its game directory.
#include "picmove/picmove.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <set>

#include "game/slots.h"
#include "picmove/test_pictures.h"
#include "testing/body_run.h"
#include "testing/fault_test_support.h"

namespace {

struct installed {
  int32_t record;
  int race;
  int which;
};

struct slot_line {
  int slot;
  int race;
};

struct install_case {
  const char* name;
  std::optional<std::string> assignment;  // TALVOR.DAT, or none
  slot_record_table table;
  std::vector<installed> records;  // the pictures the resource file holds afterwards, final writes only
  std::vector<slot_line> lines;
  int error = 0;
  size_t library_length = full_library_size;  // the library is cut to this length
};

std::string report(const std::vector<slot_line>& lines) {
  std::string out;
  for (const slot_line& l : lines) {
    out += "Player  ";
    out += std::to_string(l.slot);
    out += "  picture switched to race: ";
    out += std::to_string(l.race);
    out += " \r\n";
  }
  return out;
}

slot_record_table table_with(std::initializer_list<std::pair<int, slot_record_pair>> changes) {
  slot_record_table t = paired_table();
  for (const auto& [slot, pair] : changes) t[slot] = pair;
  return t;
}

std::vector<installed> paired_records(std::initializer_list<std::pair<int, int>> slot_races) {
  std::vector<installed> v;
  for (const auto& [slot, race] : slot_races) {
    v.push_back({2 * slot - 1, race, 1});
    v.push_back({2 * slot, race, 2});
  }
  return v;
}

std::vector<install_case> install_cases() {
  std::vector<install_case> cases;
  {
    install_case c{"no assignment file: slot s gets race s", std::nullopt, paired_table(), {}, {}};
    for (int s = 1; s <= slot_count; ++s) {
      c.records.push_back({2 * s - 1, s, 1});
      c.records.push_back({2 * s, s, 2});
      c.lines.push_back({s, s});
    }
    cases.push_back(c);
  }
  cases.push_back({"slots without a race are skipped silently",
                   le16_bytes({4, 0, 11, -1, 12, 1, 0, 0, 0, 0, 2}),
                   paired_table(),
                   paired_records({{1, 4}, {3, 11}, {6, 1}, {11, 2}}),
                   {{1, 4}, {3, 11}, {6, 1}, {11, 2}}});
  cases.push_back({"short assignment file: the missing slots have no race",
                   le16_bytes({5, 4, 3, 2, 1}),
                   paired_table(),
                   paired_records({{1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}}),
                   {{1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}}});
  cases.push_back({"long assignment file: only its first 22 bytes count",
                   le16_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 3, 3, 3, 3}),
                   paired_table(),
                   paired_records({{10, 11}}),
                   {{10, 11}}});
  cases.push_back({"two slots with the same race get the same pictures",
                   le16_bytes({9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                   paired_table(),
                   paired_records({{1, 9}, {2, 9}}),
                   {{1, 9}, {2, 9}}});
  cases.push_back({"a record named by two slots holds the higher slot's picture",
                   le16_bytes({6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                   table_with({{1, {5, 6}}, {2, {5, 7}}}),
                   {{5, 7, 1}, {6, 6, 2}, {7, 7, 2}},
                   {{1, 6}, {2, 7}}});
  cases.push_back({"a slot whose two records are one holds the second picture",
                   le16_bytes({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                   table_with({{1, {3, 3}}}),
                   {{3, 8, 2}},
                   {{1, 8}}});
  cases.push_back({"first and second records shared across slots: the later write wins",
                   le16_bytes({1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}),
                   table_with({{1, {5, 6}}, {2, {6, 7}}, {3, {8, 5}}}),
                   {{5, 3, 2}, {6, 2, 1}, {7, 2, 2}, {8, 3, 1}},
                   {{1, 1}, {2, 2}, {3, 3}}});
  cases.push_back({"a record past the end of the resource file extends it",
                   le16_bytes({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                   table_with({{1, {40, 2}}}),
                   {{40, 10, 1}, {2, 10, 2}},
                   {{1, 10}}});
  // Bad record numbers: the slots before are installed and reported; the failing slot is left as it was,
  // whichever of its records is bad, and is not reported.
  for (int32_t bad : {0, -1, 387844, -387842, INT32_MIN, INT32_MAX}) {
    cases.push_back({"bad first record",
                     std::nullopt,
                     table_with({{3, {bad, 6}}}),
                     paired_records({{1, 1}, {2, 2}}),
                     {{1, 1}, {2, 2}},
                     err_bad_record_number});
    cases.push_back({"bad second record",
                     std::nullopt,
                     table_with({{3, {5, bad}}}),
                     paired_records({{1, 1}, {2, 2}}),
                     {{1, 1}, {2, 2}},
                     err_bad_record_number});
  }
  // A library that ends inside either picture of a slot stops the run before the slot's first write, as a
  // bad record does: slot 3 holds race 3, whose first picture takes positions 22248..27577 and whose
  // second 27785..33114.
  for (const size_t cut : {size_t{22248}, size_t{27576}, size_t{27577}, size_t{33113}}) {
    cases.push_back({cut < 27577 ? "library ends inside slot 3's first picture"
                                 : "library ends inside slot 3's second picture",
                     std::nullopt,
                     paired_table(),
                     paired_records({{1, 1}, {2, 2}}),
                     {{1, 1}, {2, 2}},
                     err_input_past_end,
                     cut});
  }
  cases.push_back({"a library ending with race 11's second picture is whole",
                   le16_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11}),
                   paired_table(),
                   paired_records({{11, 11}}),
                   {{11, 11}},
                   0,
                   size_t{121706}});
  return cases;
}

using picmove_run = scratch_dir_test;

std::vector<std::string> with_dry_run(bool dry_run) {
  if (dry_run) return {"picmove", "--dry-run"};
  return {"picmove"};
}

// The note that the failure of a run with `args` left for the line after its fatal report; "" when the run
// did not fail or left none.
std::string failure_note_of(std::vector<std::string> args) {
  con_use_memory();
  std::vector<char*> argv = argv_of(args);
  std::string note;
  try {
    run_picmove(static_cast<int>(args.size()), argv.data());
  } catch (const sys_error& e) {
    note = e.note;
  } catch (const program_end&) {
  }
  bin_close_all();
  return note;
}

TEST_F(picmove_run, installs_each_assigned_slot_into_its_records_and_reports_it) {
  const std::string resource_before = resource_bytes(24);
  for (const install_case& c : install_cases()) {
    SCOPED_TRACE(testing::Message() << c.name << " (table slot 3: " << c.table[3].first_record << ", "
                                    << c.table[3].second_record << ")");
    std::filesystem::remove("TALVOR.DAT");
    if (c.assignment) write_whole_file("TALVOR.DAT", *c.assignment);
    const std::string library = library_bytes(c.table).substr(0, c.library_length);
    write_whole_file("PATCH.PLN", library);
    write_whole_file("RESOURCE.PLN", resource_before);

    // The dry run first: the same lines and the same end, and every file as it was.
    const body_run dry = run_body(run_picmove, with_dry_run(true));
    EXPECT_EQ(dry.error, c.error);
    EXPECT_EQ(dry.status, c.error ? -1 : 0);
    EXPECT_EQ(dry.output, report(c.lines));
    EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == resource_before) << "the dry run wrote";
    // Every failure names the library, which holds what was wrong.
    if (c.error) {
      const std::string library_path = std::filesystem::current_path().string() + "/PATCH.PLN: ";
      EXPECT_EQ(failure_note_of(with_dry_run(true)).substr(0, library_path.size()), library_path);
    }

    const body_run r = run_body(run_picmove, with_dry_run(false));

    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, c.error ? -1 : 0);
    EXPECT_EQ(r.output, report(c.lines));
    std::string expected = resource_before;
    for (const installed& i : c.records) install_picture(expected, i.record, i.race, i.which);
    const std::string after = read_whole_file("RESOURCE.PLN");
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "resource bytes differ";
    EXPECT_TRUE(read_whole_file("PATCH.PLN") == library);
    if (c.assignment) {
      EXPECT_EQ(read_whole_file("TALVOR.DAT"), *c.assignment);
    }
  }
}

TEST_F(picmove_run, slot_report_line_is_exact) {
  write_whole_file("TALVOR.DAT", le16_bytes({0, 0, 7, 0, 0, 0, 0, 0, 0, 11, 0}));
  write_whole_file("PATCH.PLN", library_bytes(paired_table()));
  write_whole_file("RESOURCE.PLN", resource_bytes(22));
  const body_run r = run_body(run_picmove, {"picmove"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Player  3  picture switched to race: 7 \r\n"
            "Player  10  picture switched to race: 11 \r\n");
}

// An empty library names record 0 for every slot: the first installed slot stops the run before any write.
TEST_F(picmove_run, empty_library_stops_at_the_first_write_with_nothing_written) {
  const std::string resource_before = resource_bytes(3);
  write_whole_file("PATCH.PLN", "");
  write_whole_file("RESOURCE.PLN", resource_before);
  const body_run r = run_body(run_picmove, {"picmove"});
  EXPECT_EQ(r.error, err_bad_record_number);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == resource_before);

  // With no slot holding a race, nothing is written and the run ends normally.
  write_whole_file("TALVOR.DAT", le16_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const body_run none = run_body(run_picmove, {"picmove"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.output, "");
  EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == resource_before);
}

// A disk too full for a slot's pictures stops the run before the slot's first write: the slots before it
// stay installed, and the resource file keeps every other byte and its length.
TEST_F(picmove_run, a_disk_too_full_for_a_slot_fails_before_its_first_write) {
  ASSERT_EQ(mkdir("SMALL", 0755), 0);
  constexpr int no_mounts = 231;
  const int code = run_in_child([] {
    if (!mount_private_tmpfs("SMALL", "size=256k")) return no_mounts;
    // Slot 1 writes over records that the file holds; slot 2's lie past its end, where they need room.
    const std::string resource = resource_bytes(2);
    write_whole_file("SMALL/TALVOR.DAT", le16_bytes({1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    write_whole_file("SMALL/PATCH.PLN", library_bytes(table_with({{2, {40, 41}}})));
    write_whole_file("SMALL/RESOURCE.PLN", resource);
    // Two pages stay free: room for part of slot 2's first picture, not for all of it.
    write_whole_file("SMALL/KEEP", std::string(8192, 'k'));
    const int filler = open("SMALL/FILL", O_WRONLY | O_CREAT, 0644);
    fill_file_system(filler);
    close(filler);
    unlink("SMALL/KEEP");

    const body_run r = run_body(run_picmove, {"picmove", "SMALL"});
    if (r.error != err_disk_full) return 201;
    if (r.output != report({{1, 1}})) return 202;
    std::string expected = resource;
    install_picture(expected, 1, 1, 1);
    install_picture(expected, 2, 1, 2);
    const std::string after = read_whole_file("SMALL/RESOURCE.PLN");
    if (after.size() != expected.size()) return 203;
    return after == expected ? 0 : 204;
  });
  if (code == no_mounts) GTEST_SKIP() << "cannot make a private mount namespace here (needs root)";
  EXPECT_EQ(code, 0);
}

std::set<std::string> directory_names() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

// A missing resource file or library is not created: the run fails before opening either.
TEST_F(picmove_run, missing_resource_file_or_library_fails_with_file_not_found) {
  const std::string library = library_bytes(paired_table());
  const std::string resource = resource_bytes(22);
  struct missing_case {
    const char* name;
    bool resource_there;
    bool library_there;
  };
  for (const missing_case& c : {missing_case{"no resource file", false, true},
                                {"no library", true, false},
                                {"neither", false, false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("RESOURCE.PLN");
    std::filesystem::remove("PATCH.PLN");
    if (c.resource_there) write_whole_file("RESOURCE.PLN", resource);
    if (c.library_there) write_whole_file("PATCH.PLN", library);
    const std::set<std::string> before = directory_names();

    const body_run r = run_body(run_picmove, {"picmove"});

    EXPECT_EQ(r.error, err_file_not_found);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(directory_names(), before);
    if (c.resource_there) {
      EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == resource);
    }
    if (c.library_there) {
      EXPECT_TRUE(read_whole_file("PATCH.PLN") == library);
    }
  }
}

TEST(picmove_dry_run, summary_counts_the_slots_and_names_each_skipped_one) {
  install_tally ten;
  ten.installed = 10;
  ten.skipped = 1;
  ten.skipped_slots[0] = 6;
  ten.skipped_races[0] = 0;
  install_tally one;
  one.installed = 1;
  one.skipped = 2;
  one.skipped_slots[0] = 2;
  one.skipped_races[0] = -1;
  one.skipped_slots[1] = 11;
  one.skipped_races[1] = 12;
  install_tally all;
  all.installed = 11;
  const struct {
    const install_tally& tally;
    const char* line;
  } cases[] = {
      {ten, "dry run: 10 slots would be installed, slot 6 skipped (race 0); nothing written"},
      {one,
       "dry run: 1 slot would be installed, slot 2 skipped (race -1), slot 11 skipped (race 12); "
       "nothing written"},
      {all, "dry run: 11 slots would be installed; nothing written"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_dry_run_summary(c.tally), c.line);
}

// Whatever the command line asks, a refused one touches no file, and --help and --version answer alone.
TEST_F(picmove_run, command_line_is_read_before_any_file_is_touched) {
  const std::string library = library_bytes(paired_table());
  const std::string resource = resource_bytes(22);
  std::filesystem::create_directory("game");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"picmove", "--help"}, 0},
      {{"picmove", "--version"}, 0},
      {{"picmove", "-n", "--help"}, 0},
      {{"picmove", "-x"}, 2},
      {{"picmove", "-h"}, 2},
      {{"picmove", "--dry"}, 2},
      {{"picmove", "--dry-run", "-q"}, 2},
      {{"picmove", "game", "extra"}, 2},
      {{"picmove", "--help", "extra"}, 0},  // answered as it is read
      {{"picmove", "extra", "--help"}, 0},
      {{"picmove", "game", "game"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    for (const char* dir : {".", "game"}) {
      write_whole_file(std::string(dir) + "/PATCH.PLN", library);
      write_whole_file(std::string(dir) + "/RESOURCE.PLN", resource);
    }
    const body_run r = run_body(run_picmove, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, "");
    for (const char* dir : {".", "game"}) {
      EXPECT_TRUE(read_whole_file(std::string(dir) + "/RESOURCE.PLN") == resource) << dir;
    }
  }
  std::filesystem::remove("game/PATCH.PLN");
  std::filesystem::remove("game/RESOURCE.PLN");
  std::filesystem::remove("PATCH.PLN");
  std::filesystem::remove("RESOURCE.PLN");
  EXPECT_EQ(run_body(run_picmove, {"picmove", "--help"}).status, 0);
  EXPECT_EQ(directory_names(), std::set<std::string>{"game"});
  EXPECT_TRUE(std::filesystem::is_empty("game"));
}

// The operand names the game directory, found whatever its letter case; "--" lets it begin with "-".
TEST_F(picmove_run, game_directory_operand_names_where_the_files_are) {
  const std::string resource = resource_bytes(22);
  write_whole_file("RESOURCE.PLN", resource);  // the current directory's files stay out of it
  write_whole_file("PATCH.PLN", library_bytes(paired_table()));
  for (const char* dir : {"Game1", "-g"}) {
    std::filesystem::create_directory(dir);
    write_whole_file(std::string(dir) + "/patch.pln", library_bytes(paired_table()));
    write_whole_file(std::string(dir) + "/RESOURCE.PLN", resource);
    write_whole_file(std::string(dir) + "/TALVOR.DAT", le16_bytes({0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  const body_run r = run_body(run_picmove, {"picmove", "GAME1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, report({{3, 7}}));
  std::string expected = resource;
  install_picture(expected, 5, 7, 1);
  install_picture(expected, 6, 7, 2);
  EXPECT_TRUE(read_whole_file("Game1/RESOURCE.PLN") == expected);

  EXPECT_EQ(run_body(run_picmove, {"picmove", "--", "-g"}).output, report({{3, 7}}));
  EXPECT_TRUE(read_whole_file("-g/RESOURCE.PLN") == expected);
  EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == resource);

  write_whole_file("plain", "");
  for (const char* missing : {"NOSUCH", "plain"}) {
    SCOPED_TRACE(missing);
    const body_run m = run_body(run_picmove, {"picmove", missing});
    EXPECT_EQ(m.error, err_path_not_found);
    EXPECT_EQ(m.output, "");
  }
  EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == resource);
}

}  // namespace
