// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitwalk.h"

#include <sys/types.h>

#include <cstring>

namespace {

// Structure block tokens; any other ends the walk, FDT_NOP and FDT_END too.
constexpr std::uint32_t FDT_BEGIN_NODE = 1;
constexpr std::uint32_t FDT_END_NODE = 2;
constexpr std::uint32_t FDT_PROP = 3;

struct StructureWalk {
  bool walking = true;
  std::int32_t depth = 0;
  std::int32_t dataCount = 0;
  std::uint64_t position = 0;  // of the stream, kept along with every read and seek
};

bool seekTo(std::FILE* file, std::uint64_t position) {
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool readWord(std::FILE* file, std::uint32_t& word) {
  std::uint8_t bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
  word = loadBe32(bytes);
  return true;
}

bool hasZeroByte(std::uint32_t word) {
  return (word & 0xFF000000U) == 0 || (word & 0x00FF0000U) == 0 || (word & 0x0000FF00U) == 0 ||
         (word & 0x000000FFU) == 0;
}

// Reads name words up to the one holding its terminating zero byte, which
// ends the padded field; leaves that word in `lastWord` for the trace.
Outcome skipNodeName(std::FILE* file, StructureWalk& walk, std::uint32_t& lastWord) {
  do {
    if (!readWord(file, lastWord)) return Outcome::nameWordReadFailed;
    walk.position += 4;
  } while (!hasZeroByte(lastWord));
  return Outcome::proceed;
}

// At most 15 characters, up to a zero byte or the end of the file.
void readPropertyName(std::FILE* file, PropertySlot& slot) {
  std::size_t count = 0;
  while (count < sizeof slot.propertyName - 1) {
    const int c = std::fgetc(file);
    if (c == EOF || c == 0) break;
    slot.propertyName[count++] = static_cast<char>(c);
  }
  slot.propertyName[count] = '\0';
}

// Reads the property after an FDT_PROP token and leaves the stream at the
// next token. Returns `found` when it is the value to remove.
Outcome examineProperty(std::FILE* file, const FitImage& image, const StripOptions& options,
                        StructureWalk& walk, PropertySlot& slot) {
  slot = PropertySlot{};
  slot.lengthPosition = walk.position;
  if (!readWord(file, slot.length)) return Outcome::lengthReadFailed;
  slot.alignedLength = (std::uint64_t{slot.length} + 3) & ~std::uint64_t{3};
  if (!readWord(file, slot.nameOffset)) return Outcome::nameOffsetReadFailed;
  slot.valuePosition = slot.lengthPosition + 8;
  walk.position = slot.valuePosition;
  const std::uint64_t namePosition =
      std::uint64_t{headerField(image.header, FdtField::off_dt_strings)} + slot.nameOffset;
  if (!seekTo(file, namePosition)) return Outcome::nameSeekFailed;
  readPropertyName(file, slot);
  if (options.verbose) std::printf("name: %s (len %u)\n", slot.propertyName, slot.length);
  if (std::strcmp(slot.propertyName, "data") == 0) {
    if (walk.dataCount == options.index) {
      if (options.verbose) std::puts("Found right key word position");
      if (!options.dryRun && slot.alignedLength > removalThreshold) return Outcome::found;
    }
    // The chosen one counts too when it stays, so no later property matches.
    ++walk.dataCount;
  }
  walk.position = slot.valuePosition + slot.alignedLength;
  if (!seekTo(file, walk.position)) return Outcome::valueSeekFailed;
  return Outcome::proceed;
}

}  // namespace

Outcome findPayload(std::FILE* file, const FitImage& image, const StripOptions& options,
                    PropertySlot& payload) {
  const std::uint64_t structStart = headerField(image.header, FdtField::off_dt_struct);
  const std::uint64_t structEnd = structStart + headerField(image.header, FdtField::size_dt_struct);
  if (!seekTo(file, structStart)) return Outcome::structSeekFailed;
  StructureWalk walk;
  walk.position = structStart;
  while (walk.walking && walk.position < structEnd) {
    std::uint32_t token = 0;
    if (!readWord(file, token)) return Outcome::tokenReadFailed;
    walk.position += 4;
    if (token == FDT_BEGIN_NODE) {
      std::uint32_t lastWord = 0;
      const Outcome outcome = skipNodeName(file, walk, lastWord);
      if (outcome != Outcome::proceed) return outcome;
      if (options.verbose)
        std::printf("%d FDT_BEGIN_NODE depth=%d, len=%u\n", walk.dataCount, walk.depth, lastWord);
      ++walk.depth;
    } else if (token == FDT_END_NODE) {
      --walk.depth;
    } else if (token == FDT_PROP) {
      const Outcome outcome = examineProperty(file, image, options, walk, payload);
      if (outcome != Outcome::proceed) return outcome;
    } else {
      walk.walking = false;
    }
  }
  return Outcome::walkEnded;
}
