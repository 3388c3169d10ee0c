// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitwalk.h"

#include <cstdio>
#include <cstring>

#include "fitread.h"

namespace fit {

namespace {

// Structure block tokens; any other ends the walk, FDT_NOP and FDT_END too.
constexpr std::uint32_t FDT_BEGIN_NODE = 1;
constexpr std::uint32_t FDT_END_NODE = 2;
constexpr std::uint32_t FDT_PROP = 3;

struct StructureWalk {
  bool walking = true;
  std::int32_t depth = 0;
  std::int32_t dataCount = 0;
  std::uint64_t position = 0;  // of the next read
};

// One big-endian word at the walk's position, which moves past it. False
// when it cannot be read whole, for an error or the end of the file alike.
bool readWord(int fd, const FitImage& image, StructureWalk& walk, std::uint32_t& word) {
  std::uint8_t bytes[4];
  const ReadResult read = readAt(fd, image.fileSize, walk.position, bytes, sizeof bytes);
  if (read.failed || read.count != sizeof bytes) return false;
  walk.position += sizeof bytes;
  word = loadBe32(bytes);
  return true;
}

bool hasZeroByte(std::uint32_t word) {
  return (word & 0xFF000000U) == 0 || (word & 0x00FF0000U) == 0 || (word & 0x0000FF00U) == 0 ||
         (word & 0x000000FFU) == 0;
}

// Reads name words up to the one holding its terminating zero byte, which
// ends the padded field; leaves that word in `lastWord` for the trace.
Outcome skipNodeName(int fd, const FitImage& image, StructureWalk& walk, std::uint32_t& lastWord) {
  do {
    if (!readWord(fd, image, walk, lastWord)) return Outcome::nameWordReadFailed;
  } while (!hasZeroByte(lastWord));
  return Outcome::proceed;
}

// At most 15 characters, up to a zero byte or the end of the file; a read
// error is neither and ends the run.
Outcome readPropertyName(int fd, const FitImage& image, std::uint64_t position, PropertySlot& slot) {
  std::uint8_t bytes[sizeof slot.propertyName - 1];
  const ReadResult read = readAt(fd, image.fileSize, position, bytes, sizeof bytes);
  if (read.failed) return Outcome::nameReadFailed;
  std::size_t count = 0;
  while (count < read.count && bytes[count] != 0) {
    slot.propertyName[count] = static_cast<char>(bytes[count]);
    ++count;
  }
  slot.propertyName[count] = '\0';
  return Outcome::proceed;
}

// Reads the property after an FDT_PROP token and moves the walk to the next
// token. Returns `found` when it is the value to remove.
Outcome examineProperty(int fd, const FitImage& image, const StripOptions& options, StructureWalk& walk,
                        PropertySlot& slot, Writer& trace) {
  slot = PropertySlot{};
  slot.lengthPosition = walk.position;
  if (!readWord(fd, image, walk, slot.length)) return Outcome::lengthReadFailed;
  slot.alignedLength = (std::uint64_t{slot.length} + 3) & ~std::uint64_t{3};
  if (!readWord(fd, image, walk, slot.nameOffset)) return Outcome::nameOffsetReadFailed;
  slot.valuePosition = walk.position;
  const std::uint64_t namePosition =
      std::uint64_t{headerField(image.header, FdtField::off_dt_strings)} + slot.nameOffset;
  const Outcome outcome = readPropertyName(fd, image, namePosition, slot);
  if (outcome != Outcome::proceed) return outcome;
  if (options.verbose) putFormatted(trace, "name: %s (len %u)\n", slot.propertyName, slot.length);
  if (std::strcmp(slot.propertyName, "data") == 0) {
    if (walk.dataCount == options.index) {
      if (options.verbose) put(trace, "Found right key word position\n");
      if (!options.dryRun && slot.alignedLength > removalThreshold) return Outcome::found;
    }
    // The chosen one counts too when it stays, so no later property matches.
    ++walk.dataCount;
  }
  walk.position = slot.valuePosition + slot.alignedLength;
  return Outcome::proceed;
}

}  // namespace

Outcome findPayload(int fd, const FitImage& image, const StripOptions& options, PropertySlot& payload,
                    Writer& trace) {
  const std::uint64_t structStart = headerField(image.header, FdtField::off_dt_struct);
  const std::uint64_t structEnd = structStart + headerField(image.header, FdtField::size_dt_struct);
  StructureWalk walk;
  walk.position = structStart;
  while (walk.walking && walk.position < structEnd) {
    std::uint32_t token = 0;
    if (!readWord(fd, image, walk, token)) return Outcome::tokenReadFailed;
    if (token == FDT_BEGIN_NODE) {
      std::uint32_t lastWord = 0;
      const Outcome outcome = skipNodeName(fd, image, walk, lastWord);
      if (outcome != Outcome::proceed) return outcome;
      if (options.verbose)
        putFormatted(trace, "%d FDT_BEGIN_NODE depth=%d, len=%u\n", walk.dataCount, walk.depth, lastWord);
      ++walk.depth;
    } else if (token == FDT_END_NODE) {
      --walk.depth;
    } else if (token == FDT_PROP) {
      const Outcome outcome = examineProperty(fd, image, options, walk, payload, trace);
      if (outcome != Outcome::proceed) return outcome;
    } else {
      walk.walking = false;
    }
  }
  return Outcome::walkEnded;
}

}  // namespace fit
