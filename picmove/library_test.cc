// library_test.cc: the picture library and resource file layout: positions in 32-bit arithmetic, the slot
// record table as read from whole, short and empty libraries, and single picture reads and writes.
#include "picmove/library.h"

#include <climits>
#include <cstring>

#include "picmove/test_pictures.h"
#include "testing/fault_test_support.h"

namespace {

// Checks the layout functions against positions worked out by hand and against scratch files built
// byte by byte in memory. The file tests share one path: `open_file` writes the bytes and opens
// them, a read or write goes through the returned handle, and the result is compared with bytes
// cut from the same builders. Tests that check what a file holds afterwards call `bin_close_all`
// first, then read the file back by name. The position tests need no file.
class library_files : public scratch_dir_test {
 protected:
  int open_file(const std::string& name, const std::string& bytes) {
    write_whole_file(name, bytes);
    const int h = bin_next_handle();
    bin_open_as(name, h, open_mode::existing);
    return h;
  }
};

TEST(library_positions, pictures_and_records_start_where_the_layout_puts_them) {
  struct picture_case {
    int16_t race;
    int which;
    int32_t position;
  };
  // Race 2, picture 2 is (2 - 1) * 11074 + 100 + 5537 = 16711; race 11, the last, starts at 10 *
  // 11074 + 100 = 110840.
  for (const picture_case& c : {picture_case{1, 1, 100},
                                {1, 2, 5637},
                                {2, 1, 11174},
                                {2, 2, 16711},
                                {11, 1, 110840},
                                {11, 2, 116377}}) {
    SCOPED_TRACE(testing::Message() << "race " << c.race << " picture " << c.which);
    EXPECT_EQ(library_picture_position(c.race, c.which), c.position);
  }
  struct record_case {
    int32_t record;
    int32_t position;
  };
  // 387843 and -387841 are the outermost records whose start fits: 387842 * 5537 + 1 = 2147481155,
  // and one more record would pass 2147483647. Record 0 gives -5536 because the bare conversion
  // refuses nothing; the functions that touch the file do.
  for (const record_case& c : {record_case{1, 1},
                               {2, 5538},
                               {387843, 2147481155},
                               {0, -5536},
                               {-1, -11073},
                               {-387841, -2147481153}}) {
    SCOPED_TRACE(testing::Message() << "record " << c.record);
    EXPECT_EQ(resource_record_position(c.record), c.position);
  }
}

TEST_F(library_files, slot_record_table_reads_signed_entries_and_zeros_past_the_end) {
  slot_record_table t = paired_table();
  // Neither -1 nor the extremes are usable records, yet the table read must hand them over
  // unchanged, as a record number is checked only when a picture is moved.
  t[4] = {-1, 1000000};
  t[11] = {INT32_MIN, INT32_MAX};
  const std::string full = library_bytes(t);
  const slot_record_table whole = read_slot_record_table(open_file("PATCH.PLN", full));
  for (int s = 1; s <= slot_count; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(whole[s].first_record, t[s].first_record);
    EXPECT_EQ(whole[s].second_record, t[s].second_record);
  }
  bin_close_all();

  // Cut inside slot 2's second entry: the bytes present are its low bytes, everything after is 0.
  std::string cut = full.substr(0, 14);
  // Of the 14 bytes, 8 are slot 1's pair, 4 are slot 2's first entry at offset 8, and 2 begin its
  // second entry. Little-endian, 7F 01 with two missing bytes taken as 0 gives 0x0000017F.
  put_le32(cut, 8, 0x01020304);
  cut[12] = 0x7F;
  cut[13] = 0x01;
  const slot_record_table short_table = read_slot_record_table(open_file("SHORT.PLN", cut));
  EXPECT_EQ(short_table[1].first_record, 1);
  EXPECT_EQ(short_table[1].second_record, 2);
  EXPECT_EQ(short_table[2].first_record, 0x01020304);
  EXPECT_EQ(short_table[2].second_record, 0x017F);
  for (int s = 3; s <= slot_count; ++s) {
    EXPECT_EQ(short_table[s].first_record, 0);
    EXPECT_EQ(short_table[s].second_record, 0);
  }
  bin_close_all();

  const slot_record_table empty = read_slot_record_table(open_file("EMPTY.PLN", ""));
  for (int s = 1; s <= slot_count; ++s) {
    EXPECT_EQ(empty[s].first_record, 0);
    EXPECT_EQ(empty[s].second_record, 0);
  }
}

// The buffer holds an earlier picture; what the library cannot supply must come out as 0, not as old bytes.
TEST_F(library_files, picture_reads_take_the_first_bytes_of_the_record_and_zero_what_is_missing) {
  const std::string full = library_bytes(paired_table());
  // 99 bytes before the first picture plus 11 blocks of 11074 make 121913, so the last record is
  // present to its end.
  ASSERT_EQ(full.size(), 121913u);
  struct length_case {
    size_t length;
    int zero_tail;  // bytes at the end of race 11's second picture that must read as 0
  };
  // Race 11's second picture starts at 116377 and ends at 116377 + 5330 - 1 = 121706. Cutting
  // there loses only the rest of its record, one byte less costs the last picture byte, and 118000
  // leaves 1624 bytes and 3706 zeros.
  for (const length_case& c : {length_case{121913, 0}, {121706, 0}, {121705, 1}, {118000, 121706 - 118000}}) {
    SCOPED_TRACE(c.length);
    const int h = open_file("PATCH.PLN", full.substr(0, c.length));
    picture_buffer buffer;
    std::memset(buffer.bytes, 0x5A, sizeof buffer.bytes);
    read_library_picture(h, 11, second_picture, buffer);
    std::string expected = picture_bytes(11, 2);
    // With a tail of 0 this replaces nothing at the very end of the string, which `replace`
    // allows.
    expected.replace(picture_size - c.zero_tail, c.zero_tail, std::string(c.zero_tail, '\0'));
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(buffer.bytes), picture_size) == expected);

    // The same handle and buffer again: a read that came up short must not disturb the next one.
    read_library_picture(h, 1, first_picture, buffer);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(buffer.bytes), picture_size) == picture_bytes(1, 1));
    bin_close_all();
  }

  const int h = open_file("EMPTY.PLN", "");
  picture_buffer buffer;
  std::memset(buffer.bytes, 0x5A, sizeof buffer.bytes);
  read_library_picture(h, 3, first_picture, buffer);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(buffer.bytes), picture_size) ==
              std::string(picture_size, '\0'));
}

TEST_F(library_files, picture_writes_cover_only_the_first_bytes_of_their_record) {
  const std::string before = resource_bytes(4);
  const int h = open_file("RESOURCE.PLN", before);
  picture_buffer buffer;
  std::memcpy(buffer.bytes, picture_bytes(5, 1).data(), picture_size);
  write_resource_picture(h, 1, buffer);
  std::memcpy(buffer.bytes, picture_bytes(5, 2).data(), picture_size);
  write_resource_picture(h, 2, buffer);
  bin_close_all();

  std::string expected = before;
  install_picture(expected, 1, 5, 1);
  install_picture(expected, 2, 5, 2);
  const std::string after = read_whole_file("RESOURCE.PLN");
  EXPECT_TRUE(after == expected);
  // The 207 bytes between picture and next record are compared without `install_picture`, so a
  // mistake in that helper could not hide a change to them.
  EXPECT_EQ(after.substr(picture_size, record_size - picture_size),
            before.substr(picture_size, record_size - picture_size));
}

// A record is read back, and reserved, where it is written: the library's one conversion of a record to
// its position.
TEST_F(library_files, a_record_reads_and_reserves_where_it_is_written) {
  const std::string before = resource_bytes(3);
  const int h = open_file("RESOURCE.PLN", before);
  picture_buffer buffer;
  for (int32_t record : {1, 2, 3}) {
    SCOPED_TRACE(record);
    reserve_resource_picture(h, record);
    EXPECT_EQ(read_resource_picture(h, record, buffer), picture_size);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(buffer.bytes), picture_size) ==
                before.substr(static_cast<size_t>(record - 1) * record_size, picture_size));
  }
  // Record 4 would start at 3 * 5537 + 1 = 16612. The count of 0 is what tells a missing picture
  // from one made of zeros.
  EXPECT_EQ(read_resource_picture(h, 4, buffer), 0);  // past the end: zeros
  bin_close_all();
  EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == before);
}

// A record whose start lies below 1, or would wrap around 32 bits, writes nothing at all.
TEST_F(library_files, bad_record_numbers_raise_and_write_nothing) {
  const std::string before = resource_bytes(2);
  const int h = open_file("RESOURCE.PLN", before);
  picture_buffer buffer;
  std::memset(buffer.bytes, 0x11, sizeof buffer.bytes);
  // Looking at the sign of the computed position would not be enough: -387842 wraps to 2147480606
  // and 1000000 to 1242027168, both plausible positions. The record number itself has to be
  // tested, before the arithmetic.
  for (int32_t record : {0, -1, -387841, 387844, -387842, INT32_MAX, INT32_MIN, 1000000, -1000000}) {
    SCOPED_TRACE(record);
    try {
      write_resource_picture(h, record, buffer);
      // Reached only when the write returns; the failure is recorded and the remaining records are
      // still tried.
      ADD_FAILURE() << "no error";
    } catch (const sys_error& e) {
      EXPECT_EQ(e.number, err_bad_record_number);
    }
    EXPECT_EQ(error_number_of([&] { reserve_resource_picture(h, record); }), err_bad_record_number);
    EXPECT_EQ(error_number_of([&] { read_resource_picture(h, record, buffer); }), err_bad_record_number);
  }
  bin_close_all();
  EXPECT_TRUE(read_whole_file("RESOURCE.PLN") == before);
}

}  // namespace
