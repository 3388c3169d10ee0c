// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>

namespace fit {

// The upperdir of the overlay mount that holds the file open on `fd`, found by
// the descriptor's mount ID in /proc/self/mountinfo, as a NUL-terminated path
// in `path`. False when there is none to be found: not an overlay, no mount
// ID, a line or path too long, or no upperdir (a read-only overlay). The path
// is as the mount was given it, in the mounter's namespace and root.
bool overlayUpperDirectory(int fd, char* path, std::size_t size);

// The same from a mount table read from `table`, for the mount `id` (its
// decimal digits, NUL-terminated).
bool upperDirectoryIn(int table, const char* id, char* path, std::size_t size);

// A path of the mount table's options turned back into the one the mount was
// given: the table's octal escapes (\ooo) undone, then overlayfs's own, a
// backslash before any character that stands for that character. False when
// it does not fit into `size` bytes with its NUL.
bool decodeOverlayPath(const char* text, std::size_t length, char* path, std::size_t size);

}  // namespace fit
