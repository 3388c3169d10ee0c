// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>

namespace fit {

// The largest piece the move copies at a time: the removal's buffer, and the
// unit in which the room check counts what the move writes.
constexpr std::size_t moveChunkSize = 65536;

}  // namespace fit
