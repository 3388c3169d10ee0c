/*
 * Tests the parts below the command line directly: the CRC routine, the record decoder, the name
 * lookup and the choice of the current block. The CRC is compared with zlib, and the decoder gets
 * byte areas of exact length to pin down its edge cases. Block tests build dumps whose records
 * name their own block, scan them, then look up "which" in the resulting list to see which block
 * won.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crc32.h"
#include "envfixture.h"
#include "envrecords.h"
#include "envscan.h"
#include "rowname.h"

using namespace envfixture;

namespace {

const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flattens the list to plain pairs in list order, so that one EXPECT_EQ covers names, values,
// order and duplicates.
Pairs pairsOf(const EnvParameterList& list) {
  Pairs pairs;
  for (const auto& p : list) pairs.emplace_back(p.name, p.value);
  return pairs;
}

TEST(Crc32, MatchesZlibAndTheCheckValue) {
  const std::string digits = "123456789";
  // 0xCBF43926 is the published CRC-32 result for these nine digits, so this check does not depend
  // on zlib.
  EXPECT_EQ(computeCrc32(bytes(digits), digits.size()), 0xCBF43926U);
  EXPECT_EQ(computeCrc32(nullptr, 0), 0U);

  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // The last two lengths are blockSize - 5 and blockSize - 4, the byte counts that the checksum
  // covers in layout 2 and layout 1.
  for (std::size_t length : {1U, 3U, 255U, 256U, 4097U, 131067U, 131068U}) {
    std::string data(length, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    EXPECT_EQ(computeCrc32(bytes(data), length), zlibCrc(data, 0)) << "length " << length;
  }
}

struct RecordCase {
  const char* name;
  std::string area;  // exactly the bytes handed to the decoder
  Pairs expected;
};

// Takes an explicit length because the areas contain NULs, at which a plain C string conversion
// would stop. The length also decides whether a final NUL belongs to the area: "a=1\0b=22" with 8
// ends right after the last digit.
std::string z(const char* s, std::size_t n) { return std::string(s, n); }

// A record counts only with a non-empty name and a value that is not empty once its leading spaces
// are dropped. So "c= x" gives "x" and "b=   " gives nothing, while " = \tv " keeps its tab and
// trailing space. A skipped record does not end the list; an empty one does, which hides "b=2" in
// StopsAtEmptyRecord.
const RecordCase recordCases[] = {
    {"FirstByteNulIsEmpty", z("\0a=b\0", 5), {}},
    {"Plain", z("a=1\0bc=22\0\0", 11), {{"a", "1"}, {"bc", "22"}}},
    {"LeadingEqualsSkipped", z("=a=b\0c=d\0\0", 10), {{"c", "d"}}},
    {"NoEqualsSkipped", z("abc\0x\0=\0k=v\0\0", 14), {{"k", "v"}}},
    {"EmptyOrSpacesValueSkipped", z("a=\0b=   \0c= x\0\0", 16), {{"c", "x"}}},
    {"DoubleEqualsKeptInValue", z("a==b\0\0", 6), {{"a", "=b"}}},
    {"SpacesKeptInNameAndValueTail", z(" n = \tv \0\0", 10), {{" n ", "\tv "}}},
    {"StopsAtEmptyRecord", z("a=1\0\0b=2\0\0", 10), {{"a", "1"}}},
    {"DuplicatesKeptInOrder", z("a=1\0a=2\0\0", 9), {{"a", "1"}, {"a", "2"}}},
    {"UnterminatedLastRecordEndsAtAreaEnd", z("a=1\0b=22", 8), {{"a", "1"}, {"b", "22"}}},
    {"AreaEndsRightAfterEquals", z("a=1\0b=", 6), {{"a", "1"}}},
    {"EmptyArea", z("", 0), {}},
};

class Records : public testing::TestWithParam<RecordCase> {};

TEST_P(Records, Decode) {
  const RecordCase& c = GetParam();
  // A heap copy of exactly the area's size lets the sanitizers catch any overread.
  std::vector<std::uint8_t> area(c.area.begin(), c.area.end());
  EnvParameterList list;
  const int count = parseEnvRecords(area.data(), area.size(), list);
  // The returned count must match the pairs kept, so skipped records are not counted.
  EXPECT_EQ(count, static_cast<int>(c.expected.size()));
  EXPECT_EQ(pairsOf(list), c.expected);
}

INSTANTIATE_TEST_SUITE_P(, Records, testing::ValuesIn(recordCases),
                         testsupport::RowName());

TEST(RecordList, AppendsWithoutClearing) {
  EnvParameterList list{{"old", "1"}};
  const std::string area = z("n=v\0\0", 5);
  // Returns 1 although the list then holds two entries: the count covers only what this call
  // added.
  EXPECT_EQ(parseEnvRecords(bytes(area), area.size(), list), 1);
  EXPECT_EQ(pairsOf(list), (Pairs{{"old", "1"}, {"n", "v"}}));
}

// Names must match in full, including case and trailing spaces; for the duplicate "boot" the first
// value "a" is returned, not "d". A miss returns -1 and leaves the output string as it was, which
// the "unchanged" filler makes visible.
TEST(Lookup, FirstExactMatchOnly) {
  const EnvParameterList list{{"boot", "a"}, {"boot ", "b"}, {"Boot", "c"}, {"boot", "d"}};
  struct {
    const char* name;
    int result;
    const char* value;
  } const cases[] = {
      {"boot", 0, "a"},  {"boot ", 0, "b"}, {"Boot", 0, "c"},
      {"BOOT", -1, "unchanged"}, {"boo", -1, "unchanged"}, {"", -1, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string value = "unchanged";
    EXPECT_EQ(findEnvParameter(list, c.name, value), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  std::string value = "unchanged";
  EXPECT_EQ(findEnvParameter(EnvParameterList{}, "boot", value), -1);
  EXPECT_EQ(value, "unchanged");
}

// Which block wins: each block holds "which=<its number>".
struct ChoiceCase {
  const char* name;
  std::string block0;
  std::string block1;
  const char* expected;  // value of "which", or nullptr for no valid block
};

std::string v1(const char* which) { return blockV1({std::string("which=") + which}); }
std::string v2(std::uint8_t flag, const char* which) {
  return blockV2(flag, {std::string("which=") + which});
}
// Offset 100 lies in the NUL padding behind the short "which" record, so the records stay readable
// and only the checksum no longer matches.
std::string corrupt(std::string block) {
  block[100] = 'x';
  return block;
}
// Reverses the four checksum bytes, giving a block that would pass only if the checksum were read
// highest byte first.
std::string bigEndianCrc(std::string block) {
  std::swap(block[0], block[3]);
  std::swap(block[1], block[2]);
  return block;
}
// Leaves the stored checksum alone; it still matches a layout-2 block because byte 4 is not
// covered.
std::string withFlag(std::string block, char flag) {
  block[4] = flag;
  return block;
}

// The higher mark wins and a tie goes to block 0. A layout-1 block and a layout-2 flag of 0 both
// rank as 1, so flags 0 and 1 tie, while flags 0 and 2 choose block 1. Flags are compared as plain
// numbers: 255 beats 0. A block with a matching checksum but no usable record is treated as
// invalid.
const ChoiceCase choiceCases[] = {
    {"BothV1EqualMarksGoToBlock0", v1("0"), v1("1"), "0"},
    {"V2Flags5And6", v2(5, "0"), v2(6, "1"), "1"},
    {"V2Flags6And5", v2(6, "0"), v2(5, "1"), "0"},
    {"V2Flags254And255", v2(254, "0"), v2(255, "1"), "1"},
    {"V2Flags255And0NoWrap", v2(255, "0"), v2(0, "1"), "0"},
    {"V2Flags0And1ZeroCountsAsOne", v2(0, "0"), v2(1, "1"), "0"},
    {"V2Flags0And2", v2(0, "0"), v2(2, "1"), "1"},
    {"V1AgainstV2Flag2", v1("0"), v2(2, "1"), "1"},
    {"V1AgainstV2Flag1", v1("0"), v2(1, "1"), "0"},
    {"V1AgainstV2Flag0", v1("0"), v2(0, "1"), "0"},
    {"ErasedThenValid", erasedBlock(), v1("1"), "1"},
    {"ValidThenErased", v2(9, "0"), erasedBlock(), "0"},
    {"BothErased", erasedBlock(), erasedBlock(), nullptr},
    {"CorruptThenValid", corrupt(v1("0")), v2(1, "1"), "1"},
    {"BothCorrupt", corrupt(v1("0")), corrupt(v2(3, "1")), nullptr},
    {"ChangedFlagKeepsChecksum", withFlag(v2(1, "0"), 7), v2(6, "1"), "0"},
    {"ChecksumReadBigEndianIsInvalid", bigEndianCrc(v1("0")), v1("1"), "1"},
    {"EmptyListIsInvalid", blockV1({}), v1("1"), "1"},
    {"OnlySkippedRecordsIsInvalid", blockV2(9, {"=x", "novalue", "a="}), v2(1, "1"), "1"},
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, CurrentValidBlock) {
  const ChoiceCase& c = GetParam();
  const std::string dump = c.block0 + c.block1;
  EnvParameterList current;
  const bool found = scanEnvBlocks(bytes(dump), dump.size(), false, current);
  std::string which;
  // With no valid block expected, only the return value is checked and the list is left
  // unexamined.
  if (!c.expected) {
    EXPECT_FALSE(found);
    return;
  }
  // ASSERT stops the test here, so a failed scan is not followed by a misleading lookup failure.
  ASSERT_TRUE(found);
  ASSERT_EQ(findEnvParameter(current, "which", which), 0);
  EXPECT_EQ(which, c.expected);
}

INSTANTIATE_TEST_SUITE_P(, Choice, testing::ValuesIn(choiceCases),
                         testsupport::RowName());

// The partial block in the fourth case has flag 9 and would beat the layout-1 block if it were
// considered. In the last case the only valid block starts at offset 0x40000, past the two that
// are examined.
TEST(Scan, SizesExamineOnlyWholeFirstTwoBlocks) {
  const std::string valid = v1("2");
  struct {
    const char* name;
    std::string dump;
    const char* expected;
  } const cases[] = {
      {"Empty", "", nullptr},
      {"OneByteShort", valid.substr(0, blockSize - 1), nullptr},
      {"ExactlyOneBlock", valid, "2"},
      {"PartialSecondBlockIgnored", valid + v2(9, "x").substr(0, 1000), "2"},
      {"ThirdBlockIgnored", erasedBlock() + erasedBlock() + valid, nullptr},
  };
  for (const auto& c : cases) {
    // The copy has exactly the dump's size, so a sanitizer can report a read beyond a short or
    // partial block.
    std::vector<std::uint8_t> dump(c.dump.begin(), c.dump.end());
    EnvParameterList current;
    const bool found = scanEnvBlocks(dump.data(), dump.size(), false, current);
    std::string which;
    EXPECT_EQ(found, c.expected != nullptr) << c.name;
    // The lookup is skipped after a wrong scan result; EXPECT has already recorded the failure and
    // the remaining cases still run.
    if (c.expected && found) {
      findEnvParameter(current, "which", which);
      EXPECT_EQ(which, c.expected) << c.name;
    }
  }
}

}  // namespace
