// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Fuzzes the stream logic. Input: one byte n, then n % 8 bytes that give the
// sizes of the pieces (cycled) in which the rest, the stream, is fed. The
// answer must not depend on the pieces, and must match a plain record-by-record
// reading of the whole stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "eccstream.h"
#include "splitfeed.h"

namespace {

bool allErased(const std::uint8_t* bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

int plainAnswer(const std::uint8_t* stream, std::size_t size) {
  int verdict = 3;
  std::size_t at = 0;
  for (; size - at >= 2112; at += 2112) {
    const std::uint8_t* record = stream + at;
    if (allErased(record, 0, 2048) || allErased(record, 2048, 2112)) continue;
    const int pageClass = allErased(record, 2048 + 13, 2112) ? 0 : allErased(record, 2048 + 58, 2112) ? 1 : 2;
    verdict = verdict == 3 || verdict == pageClass ? pageClass : 4;
  }
  return at == size ? verdict : 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testsupport::SplitInput input{};
  if (!testsupport::parseSplitInput(data, size, input)) return 0;

  if (!testsupport::sameAnswerHoweverSplit<EccProbe>(input, feedEccProbe, finishEccProbe,
                                                     plainAnswer))
    std::abort();
  return 0;
}
