// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// A whole input stream for a probe and the answer it must give, however the
// stream is split; and the one in-process check of that.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "expect.h"
#include "splitfeed.h"

namespace probecases {

using testsupport::operator<<;

struct StreamCase {
  const char* name;
  std::string (*input)();
  int status;
  // Also run end to end through each feed; the other rows' splits are shown
  // in-process and by the fuzzers.
  bool endToEnd = false;
};
constexpr bool endToEnd = true;

// A fresh probe answers `row.status` to the row's stream whole, in pieces of
// each `fixedPieces` size (where the probe's format is cut), in random pieces
// (small ones that split a record or a magic, then large ones), and with
// empty pieces around it. `feed(probe, bytes, count)` and `finish(probe)` are
// the probe's own functions.
template <class Probe, class Feed, class Finish>
void expectSameAnswerHoweverSplit(const StreamCase& row,
                                  const std::vector<std::size_t>& fixedPieces, Feed feed,
                                  Finish finish) {
  const std::string input = row.input();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const auto answer = [&](const std::vector<std::size_t>& pieces) {
    return static_cast<int>(
        testsupport::answerInPieces<Probe>(bytes, input.size(), pieces, feed, finish));
  };
  EXPECT_EQ(answer({}), row.status) << "whole";
  for (std::size_t piece : fixedPieces)
    EXPECT_EQ(answer({piece}), row.status) << "pieces of " << piece;
  std::mt19937 random(42);
  for (int round = 0; round < 20; ++round) {
    const std::size_t largest = round < 10 ? 20 : 9000;
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 7; ++i) pieces.push_back(1 + random() % largest);
    EXPECT_EQ(answer(pieces), row.status) << "random round " << round;
  }
  Probe probe;
  feed(probe, bytes, 0);
  feed(probe, bytes, input.size());
  feed(probe, bytes, 0);
  EXPECT_EQ(static_cast<int>(finish(probe)), row.status) << "with empty pieces";
}

}  // namespace probecases
