// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Fuzzes the stream logic. Input: one byte n, then n % 8 bytes that give the
// sizes of the pieces (cycled) in which the rest, the stream, is fed. The
// answer must not depend on the pieces, and must match the rule read straight
// off the whole stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "splitfeed.h"
#include "volstream.h"

namespace {

int plainAnswer(const std::uint8_t* stream, std::size_t size) {
  std::size_t at = 0;
  while (at < size && stream[at] == 0xFF) ++at;
  const bool magic = at % 8 == 0 && size - at >= 2 && stream[at] == 0x85 && stream[at + 1] == 0x19;
  return magic ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testsupport::SplitInput input{};
  if (!testsupport::parseSplitInput(data, size, input)) return 0;

  // Fed as the program feeds it: no more once decided.
  if (!testsupport::sameAnswerHoweverSplit<VolProbe>(input, feedVolProbe, finishVolProbe,
                                                     plainAnswer))
    std::abort();
  return 0;
}
