// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Streams fed in pieces, for stream logic whose answer must not depend on how
// reads split the stream: in-process tests name the piece sizes; a fuzz input
// is one byte n, then n % 8 codes for the sizes of the pieces (cycled), then
// the stream itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace testsupport {

struct SplitInput {
  const std::uint8_t* codes;
  std::size_t pieceCount;  // 0: the stream comes in one piece
  const std::uint8_t* stream;
  std::size_t streamSize;
};

inline bool parseSplitInput(const std::uint8_t* data, std::size_t size, SplitInput& input) {
  if (size == 0) return false;
  input.pieceCount = data[0] % 8U;
  if (size < 1 + input.pieceCount) return false;
  input.codes = data + 1;
  input.stream = input.codes + input.pieceCount;
  input.streamSize = size - 1 - input.pieceCount;
  return true;
}

// Small pieces one byte apart, larger ones in steps of 64.
inline std::size_t pieceSize(std::uint8_t code) {
  return code < 128 ? code + 1U : (code - 127U) * 64U;
}

// Hands `size` bytes to `feed(bytes, length)` in pieces of the `pieces` sizes
// (each above 0, cycled; none: the whole stream at once); a feed that returns
// true has its answer and gets no more.
template <class Feed>
void feedInPieces(const std::uint8_t* stream, std::size_t size,
                  const std::vector<std::size_t>& pieces, Feed feed) {
  std::size_t at = 0, next = 0;
  while (at < size) {
    std::size_t length = pieces.empty() ? size : pieces[next++ % pieces.size()];
    if (length > size - at) length = size - at;
    if (feed(stream + at, length)) return;
    at += length;
  }
}

// A fresh probe's answer to `size` bytes fed in `pieces` through
// `feed(probe, bytes, length)`; a feed that returns true has answered and gets
// no more. `finish(probe)` gives the answer.
template <class Probe, class Feed, class Finish>
auto answerInPieces(const std::uint8_t* stream, std::size_t size,
                    const std::vector<std::size_t>& pieces, Feed feed, Finish finish) {
  Probe probe;
  feedInPieces(stream, size, pieces, [&](const std::uint8_t* bytes, std::size_t length) {
    if constexpr (std::is_void_v<decltype(feed(probe, bytes, length))>) {
      feed(probe, bytes, length);
      return false;
    } else {
      return static_cast<bool>(feed(probe, bytes, length));
    }
  });
  return finish(probe);
}

// The piece sizes that a fuzz input chose.
inline std::vector<std::size_t> pieceSizes(const SplitInput& input) {
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < input.pieceCount; ++i) pieces.push_back(pieceSize(input.codes[i]));
  return pieces;
}

// The fuzz check of a probe: the stream in one piece and in the pieces the
// input chose gives one answer, and `plain(stream, size)` gives it too.
template <class Probe, class Feed, class Finish, class Plain>
bool sameAnswerHoweverSplit(const SplitInput& input, Feed feed, Finish finish, Plain plain) {
  const auto whole = answerInPieces<Probe>(input.stream, input.streamSize, {}, feed, finish);
  const auto split =
      answerInPieces<Probe>(input.stream, input.streamSize, pieceSizes(input), feed, finish);
  return split == whole && plain(input.stream, input.streamSize) == whole;
}

}  // namespace testsupport
