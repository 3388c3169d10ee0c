// Fuzzes the stream logic. Input: one byte n, then n % 8 bytes that give the
// sizes of the pieces (cycled) in which the rest, the stream, is fed. The
// answer must not depend on the pieces, and must match the rule read straight
// off the whole stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "volstream.h"

namespace {

int plainAnswer(const std::uint8_t* stream, std::size_t size) {
  std::size_t at = 0;
  while (at < size && stream[at] == 0xFF) ++at;
  const bool magic = at % 8 == 0 && size - at >= 2 && stream[at] == 0x85 && stream[at + 1] == 0x19;
  return magic ? 0 : 1;
}

std::size_t pieceSize(std::uint8_t code) {
  return code < 128 ? code + 1u : (code - 127u) * 64u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceCount = data[0] % 8u;
  if (size < 1 + pieceCount) return 0;
  const std::uint8_t* codes = data + 1;
  const std::uint8_t* stream = codes + pieceCount;
  const std::size_t streamSize = size - 1 - pieceCount;

  VolProbe whole;
  feedVolProbe(whole, stream, streamSize);
  const VolAnswer answer = finishVolProbe(whole);

  // Fed as the program feeds it: no more once decided.
  VolProbe split;
  std::size_t at = 0, next = 0;
  while (at < streamSize) {
    std::size_t length = pieceCount ? pieceSize(codes[next++ % pieceCount]) : streamSize;
    if (length > streamSize - at) length = streamSize - at;
    if (feedVolProbe(split, stream + at, length)) break;
    at += length;
  }
  if (finishVolProbe(split) != answer) std::abort();
  if (plainAnswer(stream, streamSize) != answer) std::abort();
  return 0;
}
