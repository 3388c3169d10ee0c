// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstdint>

#include "fitheader.h"
#include "options.h"
#include "outcome.h"
#include "writeout.h"

namespace fit {

// Values of this aligned length or less are never removed.
constexpr std::uint64_t removalThreshold = 65536;

// A property of the structure block: where it lies and how long its value is.
struct PropertySlot {
  std::uint64_t lengthPosition = 0;  // of its len field, right after FDT_PROP
  std::uint32_t length = 0;
  std::uint64_t alignedLength = 0;   // up to 2^32: kept wide
  std::uint32_t nameOffset = 0;
  std::uint64_t valuePosition = 0;
  char propertyName[16] = {};
};

// Walks the structure block of the image open on `fd` that passed
// checkHeader, counting the properties named "data", up to the value that
// options.index chooses when it is to be removed. Returns `found` with that
// property in `payload`, `walkEnded` when the walk ends without one (always
// so in a dry run), or the failure. Reads only; with options.verbose, the
// trace lines go to `trace`.
Outcome findPayload(int fd, const FitImage& image, const StripOptions& options, PropertySlot& payload,
                    Writer& trace);

}  // namespace fit
