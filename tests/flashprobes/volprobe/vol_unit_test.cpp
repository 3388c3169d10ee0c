// The probe's logic in-process: the answer under every way of splitting the
// stream, and where it stops taking bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rowname.h"
#include "splitfeed.h"
#include "volcases.h"
#include "volstream.h"

namespace {

// The pointer is good only while the string lives unchanged, so callers keep their input in a
// named string.
const std::uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Fed as the program feeds it: no more once decided.
VolAnswer feedInPieces(const std::string& input, const std::vector<std::size_t>& pieces) {
  return testsupport::answerInPieces<VolProbe>(bytesOf(input), input.size(), pieces, feedVolProbe,
                                               finishVolProbe);
}

class VolStream : public testing::TestWithParam<volcases::Case> {};

// An empty list of pieces stands for the whole stream in one call. The row's status is cast to
// VolAnswer so that both sides of the comparisons have the same type.
TEST_P(VolStream, SameAnswerHoweverSplit) {
  const std::string input = GetParam().input();
  const auto status = static_cast<VolAnswer>(GetParam().status);
  EXPECT_EQ(feedInPieces(input, {}), status) << "whole";
  // Sizes next to 8 and 4096 move the cuts through the groups of 8: pieces of 3 end at 3, 6 and 9,
  // so the first group is spread over three calls.
  const std::size_t fixedPieces[] = {1, 2, 3, 7, 8, 9, 13, 4095, 4096, 4097, 70001};
  for (std::size_t piece : fixedPieces)
    EXPECT_EQ(feedInPieces(input, {piece}), status) << "pieces of " << piece;
  // The fixed seed gives the same sizes on each run. Rounds 0 to 9 draw from 1 to 20 bytes, the
  // later ones from 1 to 9000.
  std::mt19937 random(42);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 5; ++i) pieces.push_back(1 + random() % (round < 10 ? 20 : 9000));
    EXPECT_EQ(feedInPieces(input, pieces), status) << "random round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Contents, VolStream, testing::ValuesIn(volcases::cases),
                         testsupport::RowName());

// One probe goes through all the steps, so their order matters. The 4096 erased bytes are 512 full
// groups, which puts the magic at the start of a group.
TEST(VolProbe, DecidesOnTheFirstProgrammedGroupAndTakesNoMore) {
  VolProbe probe;
  const std::string erased(4096, '\xFF');
  EXPECT_FALSE(feedVolProbe(probe, bytesOf(erased), erased.size()));
  EXPECT_FALSE(feedVolProbe(probe, bytesOf(erased), 0));
  const std::string magic("\x85", 1);
  EXPECT_FALSE(feedVolProbe(probe, bytesOf(magic), 1));  // the second byte is still to come
  const std::string second("\x19", 1);
  EXPECT_TRUE(feedVolProbe(probe, bytesOf(second), 1));
  EXPECT_EQ(finishVolProbe(probe), volJffs2);
  // Later bytes change nothing.
  const std::string other("\x01\x02", 2);
  EXPECT_TRUE(feedVolProbe(probe, bytesOf(other), other.size()));
  EXPECT_EQ(finishVolProbe(probe), volJffs2);
}

// Offset 8 starts a group, and 0x19 there already rules the magic out, so the probe needn't wait
// for a second byte as it must after 0x85.
TEST(VolProbe, WrongFirstByteDecidesAtOnce) {
  VolProbe probe;
  const std::string input("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x19", 9);
  EXPECT_TRUE(feedVolProbe(probe, bytesOf(input), input.size()));
  EXPECT_EQ(finishVolProbe(probe), volNotJffs2);
}

}  // namespace
