// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// The probe's logic in-process: the answer under every way of splitting the
// stream, and where it stops taking bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rowname.h"
#include "volcases.h"
#include "volstream.h"

namespace {

const std::uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

class VolStream : public testing::TestWithParam<volcases::Case> {};

// Fed as the program feeds it: no more once decided.
TEST_P(VolStream, SameAnswerHoweverSplit) {
  probecases::expectSameAnswerHoweverSplit<VolProbe>(
      GetParam(), {1, 2, 3, 7, 8, 9, 13, 4095, 4096, 4097, 70001}, feedVolProbe, finishVolProbe);
}

INSTANTIATE_TEST_SUITE_P(Contents, VolStream, testing::ValuesIn(volcases::cases),
                         testsupport::RowName());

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

TEST(VolProbe, WrongFirstByteDecidesAtOnce) {
  VolProbe probe;
  const std::string input("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x19", 9);
  EXPECT_TRUE(feedVolProbe(probe, bytesOf(input), input.size()));
  EXPECT_EQ(finishVolProbe(probe), volNotJffs2);
}

}  // namespace
