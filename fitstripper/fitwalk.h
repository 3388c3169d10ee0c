#pragma once

#include <cstdint>
#include <cstdio>

#include "fitheader.h"

// Structure block tokens.
constexpr std::uint32_t FDT_BEGIN_NODE = 1;
constexpr std::uint32_t FDT_END_NODE = 2;
constexpr std::uint32_t FDT_PROP = 3;

// Values of this aligned length or less are never removed.
constexpr std::uint64_t removalThreshold = 65536;
constexpr std::size_t moveChunkSize = 65536;

struct StructureWalk {
  bool walking = true;
  std::int32_t depth = 0;
  std::int32_t dataCount = 0;
  std::uint64_t position = 0;  // of the stream, kept along with every read and seek
};

struct PropertySlot {
  std::uint64_t lengthPosition = 0;
  std::uint32_t length = 0;
  std::uint64_t alignedLength = 0;  // up to 2^32: kept wide
  std::uint32_t nameOffset = 0;
  std::uint64_t valuePosition = 0;
  char propertyName[16] = {};
};

// What a removal reports for the success line.
struct RemovalResult {
  std::uint64_t alignedLength = 0;
};

// Walks the structure block of an image that passed checkHeader and removes
// the chosen "data" value. Returns `removed` (the caller still has to close
// the stream), `walkEnded`, or the failure. Trace lines go to standard output.
Outcome walkStructure(std::FILE* file, FitImage& image, const StripOptions& options,
                      RemovalResult& result);

Outcome skipNodeName(std::FILE* file, StructureWalk& walk, std::uint32_t& lastWord);
Outcome examineProperty(std::FILE* file, FitImage& image, const StripOptions& options,
                        StructureWalk& walk, RemovalResult& result);
void readPropertyName(std::FILE* file, PropertySlot& slot);
Outcome removePayload(std::FILE* file, FitImage& image, const StripOptions& options,
                      const PropertySlot& slot);
Outcome moveTail(std::FILE* file, std::uint64_t readPosition, std::uint64_t writePosition,
                 std::uint64_t tailLength, bool verbose);
// Lowers the fields that the removal of `slot`'s value shifts.
void patchHeader(fdt_header& header, const PropertySlot& slot);
