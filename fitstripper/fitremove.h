// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>

#include "fitheader.h"
#include "fitwalk.h"
#include "outcome.h"
#include "writeout.h"

namespace fit {

// The largest piece the move copies at a time.
constexpr std::size_t moveChunkSize = 65536;

// Whether the value of `payload` lies where its removal can shift everything
// behind it: inside the file and the structure block, and no other block
// starting among its bytes. Returns `proceed` or `corruptValue`.
Outcome checkRemovable(const FitImage& image, const PropertySlot& payload);

// Takes the value of `payload` out of the image open on `fd`, in place: moves
// the rest of the file up over it, writes 0 as its length, lowers the header
// fields behind it, cuts the file and syncs it. Returns `removed` or the
// failure; the move's trace lines go to `trace` when `verbose`. Only for a
// payload that checkRemovable and checkRoom have let through. From the new
// header's write to the end of the truncate's sync, `trace` waits for
// nothing, so a reader that lags loses lines rather than holding the image
// half-moved.
Outcome removePayload(int fd, const FitImage& image, const PropertySlot& payload, bool verbose,
                      Writer& trace);

}  // namespace fit
