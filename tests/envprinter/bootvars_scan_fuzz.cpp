// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Fuzzes the record decoder and the block scan. Input: one control byte, then
// bytes shared out between the two blocks' data areas. The control byte picks
// each block's form (raw, erased, layout 1 or layout 2 with a fixed-up CRC) so
// the decoder behind the checksum is reached, not just the checksum test.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"
#include "envrecords.h"
#include "envscan.h"

namespace {

// Each variable lies inside the list's area, and the walk meets as many as
// the list counts.
void checkInvariants(const EnvParameterList& list) {
  const char* begin = reinterpret_cast<const char*>(list.area);
  const char* end = begin + list.length;
  std::size_t position = 0;
  EnvParameter p{};
  int met = 0;
  while (nextEnvParameter(list, position, p)) {
    ++met;
    if (p.nameLength == 0 || p.valueLength == 0 || p.name < begin || p.value < begin ||
        static_cast<std::size_t>(end - p.name) < p.nameLength ||
        static_cast<std::size_t>(end - p.value) < p.valueLength)
      std::abort();
    const std::string name(p.name, p.nameLength);
    const std::string value(p.value, p.valueLength);
    if (value[0] == ' ' || name.find('=') != std::string::npos ||
        name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
      std::abort();
  }
  if (met != list.count) std::abort();
}

void storeLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    // Exactly sized so any read past the area is caught.
    std::vector<std::uint8_t> area(data, data + size);
    EnvParameterList list;
    const int count = parseEnvRecords(area.data(), area.size(), list);
    if (count != list.count) std::abort();
    checkInvariants(list);
  }
  if (size < 1) return 0;

  const std::uint8_t control = data[0];
  const std::uint8_t* rest = data + 1;
  const std::size_t restSize = size - 1;
  const std::size_t half = restSize / 2;
  // Control bit 4 asks for a dump one byte short of two blocks.
  const std::size_t dumpSize = 2 * envBlockSize - ((control & 0x10) ? 1 : 0);
  std::vector<std::uint8_t> dump(dumpSize, 0);
  for (int i = 0; i < envBlockCount; ++i) {
    std::uint8_t* block = dump.data() + static_cast<std::size_t>(i) * envBlockSize;
    const std::size_t blockBytes =
        std::min(dumpSize - static_cast<std::size_t>(i) * envBlockSize, envBlockSize);
    const std::uint8_t* part = i == 0 ? rest : rest + half;
    const std::size_t partSize = std::min(i == 0 ? half : restSize - half, blockBytes);
    std::memcpy(block, part, partSize);
    if (blockBytes < envBlockSize) continue;
    switch ((control >> (2 * i)) & 3) {
      case 0: break;  // raw bytes, CRC as given
      case 1: std::memset(block, 0xFF, envBlockSize); break;
      case 2: storeLe32(block, computeCrc32(block + 4, envBlockSize - 4)); break;
      case 3: storeLe32(block, computeCrc32(block + 5, envBlockSize - 5)); break;
    }
  }
  const EnvScan scan = scanEnvBlocks(dump.data(), dump.size());
  // Some block is valid exactly when some layout test passed; each passing
  // test is listed once, blocks in order, version 2 before version 1.
  if (scan.foundCount < 0 || scan.foundCount > 2 * envBlockCount) std::abort();
  if ((scan.current.count == 0) != (scan.foundCount == 0)) std::abort();
  for (int i = 0; i < scan.foundCount; ++i) {
    const EnvLayoutFound& found = scan.found[i];
    if ((found.version != 1 && found.version != 2) ||
        (found.offset != 0 && found.offset != envBlockSize))
      std::abort();
    const EnvLayoutFound* before = i > 0 ? &scan.found[i - 1] : nullptr;
    if (before && (found.offset < before->offset ||
                   (found.offset == before->offset && found.version >= before->version)))
      std::abort();
  }
  if (scan.current.count > 0) {
    checkInvariants(scan.current);
    std::size_t position = 0;
    EnvParameter last{};
    while (nextEnvParameter(scan.current, position, last)) {
    }
    EnvParameter found{"", 0, nullptr, 0};
    findEnvParameter(scan.current, last.name, last.nameLength, found);
    if (found.valueLength == 0) std::abort();
  }
  return 0;
}
