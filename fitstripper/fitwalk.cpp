#include "fitwalk.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstring>

namespace {

// The one large buffer: static so nothing is allocated while moving.
std::uint8_t moveBuffer[moveChunkSize];

bool seekTo(std::FILE* file, std::uint64_t position) {
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool readWord(std::FILE* file, std::uint32_t& word) {
  std::uint8_t bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
  word = loadBe32(bytes);
  return true;
}

// Stdio's buffer into the file, then the file to storage.
bool syncImage(std::FILE* file) {
  return std::fflush(file) == 0 && fdatasync(fileno(file)) == 0;
}

Outcome writeHeader(std::FILE* file, const fdt_header& header) {
  if (!seekTo(file, 0)) return Outcome::headerSeekFailed;
  if (std::fwrite(header.raw, 1, sizeof header.raw, file) != sizeof header.raw)
    return Outcome::headerWriteFailed;
  return Outcome::proceed;
}

bool hasZeroByte(std::uint32_t word) {
  return (word & 0xFF000000U) == 0 || (word & 0x00FF0000U) == 0 || (word & 0x0000FF00U) == 0 ||
         (word & 0x000000FFU) == 0;
}

}  // namespace

Outcome walkStructure(std::FILE* file, FitImage& image, const StripOptions& options,
                      RemovalResult& result) {
  const std::uint64_t structStart = headerField(image.header, off_dt_struct);
  const std::uint64_t structEnd = structStart + headerField(image.header, size_dt_struct);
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
      const Outcome outcome = examineProperty(file, image, options, walk, result);
      if (outcome != Outcome::proceed) return outcome;
    } else {
      walk.walking = false;  // FDT_NOP and FDT_END end it too
    }
  }
  return Outcome::walkEnded;
}

Outcome skipNodeName(std::FILE* file, StructureWalk& walk, std::uint32_t& lastWord) {
  do {
    if (!readWord(file, lastWord)) return Outcome::nameWordReadFailed;
    walk.position += 4;
  } while (!hasZeroByte(lastWord));
  return Outcome::proceed;
}

Outcome examineProperty(std::FILE* file, FitImage& image, const StripOptions& options,
                        StructureWalk& walk, RemovalResult& result) {
  PropertySlot slot;
  slot.lengthPosition = walk.position;
  if (!readWord(file, slot.length)) return Outcome::lengthReadFailed;
  slot.alignedLength = (std::uint64_t{slot.length} + 3) & ~std::uint64_t{3};
  if (!readWord(file, slot.nameOffset)) return Outcome::nameOffsetReadFailed;
  slot.valuePosition = slot.lengthPosition + 8;
  walk.position = slot.valuePosition;
  if (!seekTo(file, std::uint64_t{headerField(image.header, off_dt_strings)} + slot.nameOffset))
    return Outcome::nameSeekFailed;
  readPropertyName(file, slot);
  if (options.verbose) std::printf("name: %s (len %u)\n", slot.propertyName, slot.length);
  if (std::strcmp(slot.propertyName, "data") == 0) {
    if (walk.dataCount == options.index) {
      if (options.verbose) std::puts("Found right key word position");
      if (!options.dryRun && slot.alignedLength > removalThreshold) {
        result.alignedLength = slot.alignedLength;
        return removePayload(file, image, options, slot);
      }
    }
    ++walk.dataCount;
  }
  walk.position = slot.valuePosition + slot.alignedLength;
  if (!seekTo(file, walk.position)) return Outcome::valueSeekFailed;
  return Outcome::proceed;
}

void readPropertyName(std::FILE* file, PropertySlot& slot) {
  std::size_t count = 0;
  while (count < sizeof slot.propertyName - 1) {
    const int c = std::fgetc(file);
    if (c == EOF || c == 0) break;
    slot.propertyName[count++] = static_cast<char>(c);
  }
  slot.propertyName[count] = '\0';
}

Outcome removePayload(std::FILE* file, FitImage& image, const StripOptions& options,
                      const PropertySlot& slot) {
  const std::uint64_t valueEnd = slot.valuePosition + slot.alignedLength;
  const std::uint64_t structEnd = std::uint64_t{headerField(image.header, off_dt_struct)} +
                                  headerField(image.header, size_dt_struct);
  if (valueEnd > image.fileSize || valueEnd > structEnd) return Outcome::corruptValue;
  // A block that starts inside the removed bytes has no place left to point to.
  const FdtField movableBlocks[] = {off_dt_strings, off_mem_rsvmap};
  for (FdtField field : movableBlocks) {
    const std::uint32_t offset = headerField(image.header, field);
    if (offset > slot.valuePosition && offset < valueEnd) return Outcome::corruptValue;
  }

  const std::uint64_t tailLength = image.fileSize - valueEnd;
  if (options.verbose)
    std::printf("dst = %lld, src = %lld, rest = %lld\n",
                static_cast<long long>(slot.valuePosition), static_cast<long long>(valueEnd),
                static_cast<long long>(tailLength));
  // The new header goes to storage before the first byte moves: from then on
  // its totalsize no longer matches the file until the truncate, so a run cut
  // short anywhere in the move fails the next run's size check instead of
  // being taken for an intact image and moved a second time.
  patchHeader(image.header, slot);
  Outcome written = writeHeader(file, image.header);
  if (written != Outcome::proceed) return written;
  if (!syncImage(file)) return Outcome::flushFailed;

  const Outcome moved = moveTail(file, valueEnd, slot.valuePosition, tailLength, options.verbose);
  if (moved != Outcome::proceed) return moved;

  if (!seekTo(file, slot.lengthPosition)) return Outcome::lengthSeekFailed;
  if (options.verbose) std::puts("Write new length");
  const std::uint8_t zeroLength[4] = {0, 0, 0, 0};
  if (std::fwrite(zeroLength, 1, sizeof zeroLength, file) != sizeof zeroLength)
    return Outcome::lengthWriteFailed;

  // Written again where it always was: a length or value lying inside the
  // header's 40 bytes has been overwritten since.
  if (options.verbose) std::puts("Write new header");
  written = writeHeader(file, image.header);
  if (written != Outcome::proceed) return written;

  if (options.verbose) std::puts("Truncate file");
  // The moved bytes reach storage before the file is cut: a truncate that
  // lands first would leave a file whose size agrees with its new header
  // around a half-moved tail.
  if (!syncImage(file)) return Outcome::flushFailed;
  if (ftruncate(fileno(file), static_cast<off_t>(headerField(image.header, totalsize))) != 0)
    return Outcome::truncateFailed;
  // The new size on storage too, before anyone is told the image is done.
  if (fdatasync(fileno(file)) != 0) return Outcome::flushFailed;
  return Outcome::removed;
}

Outcome moveTail(std::FILE* file, std::uint64_t readPosition, std::uint64_t writePosition,
                 std::uint64_t tailLength, bool verbose) {
  std::uint64_t left = tailLength;
  while (left > 0) {
    if (!seekTo(file, readPosition)) return Outcome::moveReadSeekFailed;
    const std::size_t want = left < moveChunkSize ? static_cast<std::size_t>(left) : moveChunkSize;
    const std::size_t got = std::fread(moveBuffer, 1, want, file);
    if (got == 0) return Outcome::moveReadFailed;
    readPosition += got;
    if (!seekTo(file, writePosition)) return Outcome::moveWriteSeekFailed;
    const std::size_t written = std::fwrite(moveBuffer, 1, got, file);
    if (written < got) return Outcome::moveWriteFailed;
    writePosition += written;
    left -= got;
    if (verbose)
      std::printf("Moved %u of %u bytes\n", static_cast<unsigned>(tailLength - left),
                  static_cast<unsigned>(tailLength));
  }
  return Outcome::proceed;
}

void patchHeader(fdt_header& header, const PropertySlot& slot) {
  // removePayload has checked that no field below can drop under zero.
  const auto removed = static_cast<std::uint32_t>(slot.alignedLength);
  const auto lower = [&](FdtField field) {
    storeBe32(header.raw + field, headerField(header, field) - removed);
  };
  lower(totalsize);
  lower(size_dt_struct);
  const FdtField offsets[] = {off_dt_struct, off_dt_strings, off_mem_rsvmap};
  for (FdtField field : offsets)
    if (headerField(header, field) > slot.valuePosition) lower(field);
}
