// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include "fitheader.h"
#include "fitwalk.h"
#include "outcome.h"

namespace fit {

// Whether the removal of `payload` from the image open on `fd` can be written
// to the end: the file size limit, and the file system's free space against
// the blocks the move must newly take (holes it fills; blocks it shares with
// another file; on file systems that write out of place or copy on write,
// what it writes before anything is freed). Returns `proceed`,
// `sizeLimitTooLow`, `noFreeSpace` or `fileSystemQueryFailed`; writes nothing.
Outcome checkRoom(int fd, const FitImage& image, const PropertySlot& payload);

}  // namespace fit
