// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crc32.h"
#include "envfixture.h"
#include "envrecords.h"
#include "envscan.h"
#include "expect.h"
#include "rowname.h"

using namespace envfixture;

namespace {

using testsupport::operator<<;

// Borrows the string's storage. The decoder's variables point into the area it was given, so the
// string must outlive each list parsed from it.
const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the variables out in walk order, so the result no longer depends on the area. The walk
// keeps its place in position, which has to start at 0; p is overwritten on each step.
Pairs pairsOf(const EnvParameterList& list) {
  Pairs pairs;
  std::size_t position = 0;
  EnvParameter p{};
  while (nextEnvParameter(list, position, p))
    pairs.emplace_back(std::string(p.name, p.nameLength), std::string(p.value, p.valueLength));
  return pairs;
}

TEST(Crc32Fixed, CheckValueAndEmptyInput) {
  const std::string digits = "123456789";
  // 0xCBF43926 is the published CRC-32 check value for these nine digits, so this row needs no
  // second implementation to compare with.
  EXPECT_EQ(computeCrc32(bytes(digits), digits.size()), 0xCBF43926U);
  // With length 0 the pointer may be null and the result is 0.
  EXPECT_EQ(computeCrc32(nullptr, 0), 0U);
}

// Random bytes of each length against zlib: below, at and past the table's
// 256 entries, and both data-area lengths.
struct CrcCase {
  const char* name;
  std::size_t length;
};

// The last two lengths come from a block of 0x20000 = 131072 bytes: less the 4-byte CRC leaves
// 131068 for layout 1, and less the flag byte as well leaves 131067 for layout 2.
const CrcCase crcCases[] = {
    {"OneByte", 1},          {"ThreeBytes", 3},           {"Bytes255", 255},
    {"Bytes256", 256},       {"Bytes4097", 4097},         {"LayoutTwoArea", 131067},
    {"LayoutOneArea", 131068},
};

class Crc32AgainstZlib : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc32AgainstZlib, RandomBytes) {
  // Seeding with the length gives a row the same bytes on every run, so a mismatch can be
  // reproduced.
  std::mt19937 random(static_cast<unsigned>(GetParam().length));
  std::string data(GetParam().length, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  EXPECT_EQ(computeCrc32(bytes(data), data.size()), zlibCrc(data, 0));
}

INSTANTIATE_TEST_SUITE_P(, Crc32AgainstZlib, testing::ValuesIn(crcCases), testsupport::RowName());

struct RecordCase {
  const char* name;
  std::string area;  // exactly the bytes handed to the decoder
  // In area order, with skipped records left out and duplicates kept.
  Pairs expected;
};

// The explicit length is needed because building a string from the bare literal would stop at its
// first NUL. When editing a row, recount n: it may take in the literal's own terminating NUL but
// must not go beyond it.
std::string z(const char* s, std::size_t n) { return std::string(s, n); }

// Only spaces directly after the first '=' are dropped. In " n = \tv " the name is " n ", the one
// space after '=' goes, and the tab ends the skipping, so the value is "\tv " with its trailing
// space.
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
  EXPECT_EQ(count, static_cast<int>(c.expected.size()));
  // The returned count, the stored count and the number of variables walked are compared
  // separately, since callers may rely on any of them.
  EXPECT_EQ(list.count, count);
  EXPECT_EQ(pairsOf(list), c.expected);
}

INSTANTIATE_TEST_SUITE_P(, Records, testing::ValuesIn(recordCases),
                         testsupport::RowName());

TEST(RecordList, HoldsOnlyTheLastAreaParsed) {
  const std::string old = z("old=1\0\0", 7);
  const std::string area = z("n=v\0\0", 5);
  EnvParameterList list;
  EXPECT_EQ(parseEnvRecords(bytes(old), old.size(), list), 1);
  // Reusing the filled list must replace its contents: the count is 1 again, not 2, and "old" is
  // gone.
  EXPECT_EQ(parseEnvRecords(bytes(area), area.size(), list), 1);
  EXPECT_EQ(pairsOf(list), (Pairs{{"n", "v"}}));
}

// Names that differ only in case or a trailing space are other names.
struct LookupCase {
  const char* name;
  std::string wanted;
  // 0 when the name was found, -1 when it was not.
  int result;
  const char* value;  // what the caller's variable holds afterwards
};

const LookupCase lookupCases[] = {
    {"FirstOfDuplicates", "boot", 0, "a"},
    {"TrailingSpaceIsPartOfTheName", "boot ", 0, "b"},
    {"OtherCaseIsAnotherName", "Boot", 0, "c"},
    {"AllUpperCaseMissing", "BOOT", -1, "unchanged"},
    {"PrefixMissing", "boo", -1, "unchanged"},
    {"EmptyNameMissing", "", -1, "unchanged"},
};

class Lookup : public testing::TestWithParam<LookupCase> {};

// An array rather than a pointer, so that sizeof less one gives the text's length, 9.
const char unchanged[] = "unchanged";

// The length is needed because a value cut off by the area's end has no NUL after it.
std::string valueOf(const EnvParameter& p) { return std::string(p.value, p.valueLength); }

TEST_P(Lookup, FirstExactMatchOnly) {
  const std::string area = z("boot=a\0boot =b\0Boot=c\0boot=d\0\0", 30);
  EnvParameterList list;
  // Stops here if decoding fails, as the lookups below mean nothing on a wrong list.
  ASSERT_EQ(parseEnvRecords(bytes(area), area.size(), list), 4);
  // Filled beforehand so that a miss can be seen to leave the caller's variable untouched.
  EnvParameter found{"", 0, unchanged, sizeof unchanged - 1};
  const std::string& wanted = GetParam().wanted;
  EXPECT_EQ(findEnvParameter(list, wanted.data(), wanted.size(), found), GetParam().result);
  EXPECT_EQ(valueOf(found), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(, Lookup, testing::ValuesIn(lookupCases), testsupport::RowName());

TEST(LookupEmptyList, NothingFound) {
  EnvParameter found{"", 0, unchanged, sizeof unchanged - 1};
  EXPECT_EQ(findEnvParameter(EnvParameterList{}, "boot", 4, found), -1);
  EXPECT_EQ(valueOf(found), unchanged);
}

// Which block wins: each block holds "which=<its number>". The layouts column
// lists the tests that passed, as the verbose lines report them.
struct ChoiceCase {
  const char* name;
  std::string block0;
  std::string block1;
  const char* expected;  // value of "which", or nullptr for no valid block
  const char* layouts;   // "v<version>@<block offset>", in order
};

std::string v1(const char* which) { return blockV1({std::string("which=") + which}); }
std::string v2(std::uint8_t flag, const char* which) {
  return blockV2(flag, {std::string("which=") + which});
}
// Byte 100 lies in the data area of both layouts. The stored CRC is not recomputed, so it no
// longer matches.
std::string corrupt(std::string block) {
  block[100] = 'x';
  return block;
}
// The CRC is stored little-endian in bytes 0 to 3; swapping the outer and inner pairs reverses it
// and leaves the data alone.
std::string bigEndianCrc(std::string block) {
  std::swap(block[0], block[3]);
  std::swap(block[1], block[2]);
  return block;
}
// For layout 2 blocks only: byte 4 is their flag, and their checksum starts at byte 5, so the
// block stays valid. In layout 1 byte 4 is already checksummed data.
std::string withFlag(std::string block, char flag) {
  block[4] = flag;
  return block;
}

// Offsets are in hex without a prefix: 20000 is 131072, the start of the second block.
const char* const bothV1 = "v1@0 v1@20000";
const char* const bothV2 = "v2@0 v2@20000";
const char* const v1ThenV2 = "v1@0 v2@20000";

// Layout 1 counts as mark 1, layout 2 as its flag, with 0 raised to 1. Block 1 wins only with a
// strictly higher mark, so flags 0 and 1 tie and block 0 stays. Marks don't wrap: 255 against 0
// compares 255 with 1. A block without a usable variable is invalid even if its checksum holds, so
// flag 9 loses to flag 1 in the last row.
const ChoiceCase choiceCases[] = {
    {"BothV1EqualMarksGoToBlock0", v1("0"), v1("1"), "0", bothV1},
    {"V2Flags5And6", v2(5, "0"), v2(6, "1"), "1", bothV2},
    {"V2Flags6And5", v2(6, "0"), v2(5, "1"), "0", bothV2},
    {"V2Flags254And255", v2(254, "0"), v2(255, "1"), "1", bothV2},
    {"V2Flags255And0NoWrap", v2(255, "0"), v2(0, "1"), "0", bothV2},
    {"V2Flags0And1ZeroCountsAsOne", v2(0, "0"), v2(1, "1"), "0", bothV2},
    {"V2Flags0And2", v2(0, "0"), v2(2, "1"), "1", bothV2},
    {"V1AgainstV2Flag2", v1("0"), v2(2, "1"), "1", v1ThenV2},
    {"V1AgainstV2Flag1", v1("0"), v2(1, "1"), "0", v1ThenV2},
    {"V1AgainstV2Flag0", v1("0"), v2(0, "1"), "0", v1ThenV2},
    {"ErasedThenValid", erasedBlock(), v1("1"), "1", "v1@20000"},
    {"ValidThenErased", v2(9, "0"), erasedBlock(), "0", "v2@0"},
    {"BothErased", erasedBlock(), erasedBlock(), nullptr, ""},
    {"CorruptThenValid", corrupt(v1("0")), v2(1, "1"), "1", "v2@20000"},
    {"BothCorrupt", corrupt(v1("0")), corrupt(v2(3, "1")), nullptr, ""},
    {"ChangedFlagKeepsChecksum", withFlag(v2(1, "0"), 7), v2(6, "1"), "0", bothV2},
    {"ChecksumReadBigEndianIsInvalid", bigEndianCrc(v1("0")), v1("1"), "1", "v1@20000"},
    {"EmptyListIsInvalid", blockV1({}), v1("1"), "1", "v1@20000"},
    {"OnlySkippedRecordsIsInvalid", blockV2(9, {"=x", "novalue", "a="}), v2(1, "1"), "1",
     "v2@20000"},
};

std::string layoutsOf(const EnvScan& scan) {
  std::string text;
  for (int i = 0; i < scan.foundCount; ++i) {
    char item[32];
    std::snprintf(item, sizeof item, "%sv%d@%x", text.empty() ? "" : " ", scan.found[i].version,
                  scan.found[i].offset);
    text += item;
  }
  return text;
}

// The value of "which" in the current valid block, or nullopt when none is valid.
std::optional<std::string> chosen(const EnvScan& scan) {
  if (scan.current.count == 0) return std::nullopt;
  EnvParameter which{};
  // A marker distinct from nullopt, so a valid block lacking the variable is not mistaken for no
  // valid block.
  if (findEnvParameter(scan.current, "which", 5, which) != 0) return "(no which)";
  return valueOf(which);
}

// Constructing a std::string from a null pointer is undefined, so null is turned into nullopt
// first.
std::optional<std::string> optional(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, CurrentValidBlockAndLayoutsFound) {
  const ChoiceCase& c = GetParam();
  // Held in a local because the scan's variables point into it while chosen reads them.
  const std::string dump = c.block0 + c.block1;
  const EnvScan scan = scanEnvBlocks(bytes(dump), dump.size());
  EXPECT_EQ(chosen(scan), optional(c.expected));
  EXPECT_EQ(layoutsOf(scan), c.layouts);
}

INSTANTIATE_TEST_SUITE_P(, Choice, testing::ValuesIn(choiceCases),
                         testsupport::RowName());

struct SizeCase {
  const char* name;
  std::string dump;
  const char* expected;  // value of "which", or nullptr for no valid block
};

// The ignored parts would change the result if read: the cut-off second block carries flag 9,
// which beats layout 1, and the third block is the only valid one in its row.
const SizeCase sizeCases[] = {
    {"Empty", "", nullptr},
    {"OneByteShort", v1("2").substr(0, blockSize - 1), nullptr},
    {"ExactlyOneBlock", v1("2"), "2"},
    {"PartialSecondBlockIgnored", v1("2") + v2(9, "x").substr(0, 1000), "2"},
    {"ThirdBlockIgnored", erasedBlock() + erasedBlock() + v1("2"), nullptr},
};

class ScanSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ScanSize, OnlyWholeFirstTwoBlocks) {
  // A heap copy of exactly the dump's size lets the sanitizers catch any overread.
  const std::vector<std::uint8_t> dump(GetParam().dump.begin(), GetParam().dump.end());
  // The vector may hand over a null pointer in the Empty row. The temporary scan lives until the
  // comparison ends, and chosen returns a copy.
  EXPECT_EQ(chosen(scanEnvBlocks(dump.data(), dump.size())), optional(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(, ScanSize, testing::ValuesIn(sizeCases), testsupport::RowName());

}  // namespace
