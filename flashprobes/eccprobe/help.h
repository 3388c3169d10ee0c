// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// eccprobe's help text, kept apart so that the check of the manual page reads
// the same text the program prints.
#pragma once

// The help lists every exit status. Its text is an interface: scripts match
// it byte for byte, the misspelt "EEC" included, and "version 1.0", which
// is not the release's version.
namespace eccprobe {
inline constexpr const char* help =
    "eccprobe version 1.0\n"
    "   reads from stdin binary data (with oob)\n"
    "   returns\n"
    "      0: ECC code is hamming\n"
    "      1: ECC code is BCH8\n"
    "      2: ECC code is other\n"
    "      3: ECC code is undefined\n"
    "      4: EEC code is inconsistent\n"
    "      5: I/O error\n";
}  // namespace eccprobe
