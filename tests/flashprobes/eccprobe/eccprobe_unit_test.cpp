// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// The probe's logic in-process: page classes, the verdict's moves, and the
// stream answer under every way of splitting the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ecccases.h"
#include "eccstream.h"
#include "rowname.h"

namespace {

using nanddump::Page;

// One OOB area, described by the offsets to program, and the class it must get.
struct OobCase {
  const char* name;
  std::vector<int> programmed;  // OOB bytes that are not 0xFF (0xFE: one bit cleared)
  EccVerdict pageClass;
};

// The rows sit on both sides of the two borders, 12/13 and 57/58. The highest programmed byte
// decides: {0, 58} is other although nothing between them is programmed, and {1, 30, 57} is BCH8
// because 58 to 63 stay erased.
const OobCase oobCases[] = {
    {"FirstByte", {0}, eccHamming},
    {"LastHammingByte", {12}, eccHamming},
    {"AllHammingBytes", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, eccHamming},
    {"FirstBch8OnlyByte", {13}, eccBch8},
    {"LastBch8Byte", {57}, eccBch8},
    {"HammingAndBch8Bytes", {1, 30, 57}, eccBch8},
    {"FirstTailByte", {58}, eccOther},
    {"LastByte", {63}, eccOther},
    {"Bch8AndTailBytes", {13, 63}, eccOther},
    {"HammingAndTailBytes", {0, 58}, eccOther},
};

class ClassifyOob : public testing::TestWithParam<OobCase> {};

// Clearing a single bit makes sure that a byte counts as programmed as soon as it differs from
// 0xFF at all. Offsets in a row must stay below oobSize, since they index the array unchecked.
TEST_P(ClassifyOob, DecidesByTheErasedRegions) {
  std::uint8_t oob[nanddump::oobSize];
  std::fill(std::begin(oob), std::end(oob), std::uint8_t{0xFF});
  for (int at : GetParam().programmed) oob[at] = 0xFE;
  EXPECT_EQ(classifyOob(oob), GetParam().pageClass);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ClassifyOob, testing::ValuesIn(oobCases),
                         testsupport::RowName());

// Uses the OOB of generated records, where many bytes are programmed at once. scribble() sets the
// last byte of its region to 0x5A, so the highest programmed offsets are surely 12, 57 and 63,
// whatever the random bytes are.
TEST(ClassifyOob, RealisticLayouts) {
  const struct {
    Page page;
    EccVerdict pageClass;
  } layouts[] = {{Page::Hamming, eccHamming}, {Page::Bch8, eccBch8}, {Page::Other, eccOther}};
  for (const auto& layout : layouts) {
    const std::string record = nanddump::record(layout.page, 7);
    const auto* oob = reinterpret_cast<const std::uint8_t*>(record.data()) + nanddump::pageSize;
    // Page is a scoped enum with no stream output of its own, hence the cast for the message.
    EXPECT_EQ(classifyOob(oob), layout.pageClass) << static_cast<int>(layout.page);
  }
}

TEST(MergeVerdict, EveryMove) {
  // Rows: verdict before; columns: page of class 0, 1, 2.
  const struct {
    EccVerdict before;
    EccVerdict after[3];
  } moves[] = {
      {eccUndefined, {eccHamming, eccBch8, eccOther}},
      {eccHamming, {eccHamming, eccInconsistent, eccInconsistent}},
      {eccBch8, {eccInconsistent, eccBch8, eccInconsistent}},
      {eccOther, {eccInconsistent, eccInconsistent, eccOther}},
      {eccInconsistent, {eccInconsistent, eccInconsistent, eccInconsistent}},
  };
  // Must keep the column order of `after`, because one index `c` picks both the class fed in and
  // the verdict expected.
  const EccVerdict classes[] = {eccHamming, eccBch8, eccOther};
  for (const auto& move : moves)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(mergeVerdict(move.before, classes[c]), move.after[c])
          << "verdict " << move.before << ", class " << c;
}

class EccStream : public testing::TestWithParam<ecccases::Case> {};

TEST_P(EccStream, SameAnswerHoweverSplit) {
  // The sizes lie around the OOB size, the page end and the record end; 4223 and 4225 are one byte
  // short of and one past two records. A piece of 9000 holds four records and 552 bytes of a
  // fifth, so whole and partial records meet in one call.
  probecases::expectSameAnswerHoweverSplit<EccProbe>(
      GetParam(), {1, 2, 63, 64, 65, 2047, 2048, 2049, 2111, 2112, 2113, 4223, 4225, 9000},
      feedEccProbe, finishEccProbe);
}

INSTANTIATE_TEST_SUITE_P(Dumps, EccStream, testing::ValuesIn(ecccases::cases),
                         testsupport::RowName());

}  // namespace
