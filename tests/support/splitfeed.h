// Fuzz input for stream logic that must not depend on how reads split the
// stream: one byte n, then n % 8 codes for the sizes of the pieces (cycled),
// then the stream itself.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Hands the stream to `feed(bytes, length)` piece by piece; a feed that
// returns true has its answer and gets no more.
template <class Feed>
void feedInPieces(const SplitInput& input, Feed feed) {
  std::size_t at = 0, next = 0;
  while (at < input.streamSize) {
    std::size_t length =
        input.pieceCount ? pieceSize(input.codes[next++ % input.pieceCount]) : input.streamSize;
    if (length > input.streamSize - at) length = input.streamSize - at;
    if (feed(input.stream + at, length)) return;
    at += length;
  }
}

}  // namespace testsupport
