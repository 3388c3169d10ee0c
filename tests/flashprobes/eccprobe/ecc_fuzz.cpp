// Fuzzes the stream logic. Input: one byte n, then n % 8 bytes that give the
// sizes of the pieces (cycled) in which the rest, the stream, is fed. The
// answer must not depend on the pieces, and must match a plain record-by-record
// reading of the whole stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "eccstream.h"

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

  EccProbe whole;
  feedEccProbe(whole, stream, streamSize);
  const EccVerdict answer = finishEccProbe(whole);

  EccProbe split;
  std::size_t at = 0, next = 0;
  while (at < streamSize) {
    std::size_t length = pieceCount ? pieceSize(codes[next++ % pieceCount]) : streamSize;
    if (length > streamSize - at) length = streamSize - at;
    feedEccProbe(split, stream + at, length);
    at += length;
  }
  if (finishEccProbe(split) != answer) std::abort();
  if (plainAnswer(stream, streamSize) != answer) std::abort();
  return 0;
}
