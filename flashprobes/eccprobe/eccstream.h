// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>
#include <cstdint>

// Raw NAND dump: page records of 2048 data bytes followed by the page's 64 OOB
// bytes, back to back, no header.
constexpr std::size_t eccPageSize = 2048;
constexpr std::size_t eccOobSize = 64;
constexpr std::size_t eccRecordSize = eccPageSize + eccOobSize;

// The probe's answer; its exit status is its row's in outcomes.h. 0 to 2
// double as page classes.
enum EccVerdict : int {
  eccHamming = 0,
  eccBch8 = 1,
  eccOther = 2,
  eccUndefined = 3,
  eccInconsistent = 4,
  eccIoError = 5,
};

// Class (0 to 2) of a programmed page, from its 64 OOB bytes.
EccVerdict classifyOob(const std::uint8_t* oob);

// Running verdict (never eccIoError) after one more programmed page.
EccVerdict mergeVerdict(EccVerdict verdict, EccVerdict pageClass);

// Stream state: records are judged once whole, however the bytes arrive.
struct EccProbe {
  EccVerdict verdict = eccUndefined;
  std::size_t filled = 0;  // bytes of the current record held in `record`
  std::uint8_t record[eccRecordSize];
};

void feedEccProbe(EccProbe& probe, const std::uint8_t* bytes, std::size_t count);

// The answer at the end of input: the verdict at a record boundary, else
// eccIoError.
EccVerdict finishEccProbe(const EccProbe& probe);
