// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "eccstream.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<std::uint8_t, eccPageSize> makeErased() {
  std::array<std::uint8_t, eccPageSize> region{};
  for (auto& byte : region) byte = 0xFF;
  return region;
}
constexpr std::array<std::uint8_t, eccPageSize> erased = makeErased();

bool isErased(const std::uint8_t* region, std::size_t length) {
  return std::memcmp(region, erased.data(), length) == 0;
}

void takeRecord(EccProbe& probe, const std::uint8_t* record) {
  const std::uint8_t* oob = record + eccPageSize;
  // Only pages with both data and OOB programmed say anything about the ECC.
  if (isErased(record, eccPageSize) || isErased(oob, eccOobSize)) return;
  probe.verdict = mergeVerdict(probe.verdict, classifyOob(oob));
}

}  // namespace

EccVerdict classifyOob(const std::uint8_t* oob) {
  // Hamming ECC fits in OOB bytes 0 to 12; BCH8 leaves the last six erased.
  if (isErased(oob + 13, eccOobSize - 13)) return eccHamming;
  if (isErased(oob + 58, eccOobSize - 58)) return eccBch8;
  return eccOther;
}

EccVerdict mergeVerdict(EccVerdict verdict, EccVerdict pageClass) {
  if (verdict == eccUndefined || verdict == pageClass) return pageClass;
  return eccInconsistent;
}

void feedEccProbe(EccProbe& probe, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    // Whole records straight from the caller's bytes; pieces are gathered.
    if (probe.filled == 0 && count >= eccRecordSize) {
      takeRecord(probe, bytes);
      bytes += eccRecordSize;
      count -= eccRecordSize;
      continue;
    }
    std::size_t take = eccRecordSize - probe.filled;
    if (take > count) take = count;
    std::memcpy(probe.record + probe.filled, bytes, take);
    probe.filled += take;
    bytes += take;
    count -= take;
    if (probe.filled == eccRecordSize) {
      takeRecord(probe, probe.record);
      probe.filled = 0;
    }
  }
}

EccVerdict finishEccProbe(const EccProbe& probe) {
  return probe.filled == 0 ? probe.verdict : eccIoError;
}
