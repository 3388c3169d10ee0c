// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// volprobe's answers, its exit statuses: main ends through this table, and
// the checks of the manual page and the fault sweep read it too.
#pragma once

#include "outcometable.h"
#include "volstream.h"

namespace volprobe {

// The help names the answer 0 alone; every other outcome is 1. Its text is
// an interface: scripts match it byte for byte, "version 1.0" included,
// which is not the release's version.
inline constexpr const char* help =
    "volprobe version 1.0\n"
    "   reads from stdin binary data\n"
    "   returns exit code 0 if binary is a jffs2 file system\n";

inline constexpr OutcomeRow<VolAnswer> answers[] = {
    {volJffs2, 0, Stream::none, nullptr},
    {volNotJffs2, 1, Stream::none, nullptr},
};
static_assert(eachOutcomeOnce(answers, volJffs2, volNotJffs2), "one row for each answer");

}  // namespace volprobe
