// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "mounttable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format.h"

namespace fit {

namespace {

// One line of the mount table at a time. A line is at most a few paths of
// PATH_MAX, escaped; one longer than this is passed over, and an overlay whose
// line it was falls back to the most demanding rule. Static, so nothing is
// allocated for it.
char mountLine[16384];

// A table read a buffer at a time.
struct LineReader {
  int fd;
  char buffer[4096];
  std::size_t used = 0;
  std::size_t next = 0;
  bool ended = false;
};

// Reads the next line into mountLine, without its newline; `whole` is false
// when it was cut to fit. False at the end of the table or on a read error.
bool nextLine(LineReader& reader, std::size_t& length, bool& whole) {
  length = 0;
  whole = true;
  for (;;) {
    while (reader.next < reader.used) {
      const char c = reader.buffer[reader.next++];
      if (c == '\n') return true;
      if (length < sizeof mountLine - 1) mountLine[length++] = c;
      else whole = false;
    }
    if (reader.ended) return length > 0;
    ssize_t count;
    do count = read(reader.fd, reader.buffer, sizeof reader.buffer);
    while (count < 0 && errno == EINTR);
    if (count <= 0) reader.ended = true;
    reader.used = count > 0 ? static_cast<std::size_t>(count) : 0;
    reader.next = 0;
  }
}

// The field of `line` after `count` spaces, up to the next space; its length.
const char* field(const char* line, std::size_t length, int count, std::size_t& fieldLength) {
  std::size_t at = 0;
  for (; count > 0 && at < length; ++at)
    if (line[at] == ' ') --count;
  std::size_t end = at;
  while (end < length && line[end] != ' ') ++end;
  fieldLength = end - at;
  return line + at;
}

bool equals(const char* text, std::size_t length, const char* wanted) {
  return length == std::strlen(wanted) && std::memcmp(text, wanted, length) == 0;
}

bool isOctal(char c, char highest) { return c >= '0' && c <= highest; }

// The upperdir option (decoded into `path`) of the overlay mount whose line
// is in mountLine; false when it has none.
bool upperOption(std::size_t length, char* path, std::size_t size) {
  // ID parent major:minor root mount-point options [optional...] - type source super-options
  const char* separator = nullptr;
  for (std::size_t at = 0; at + 3 <= length; ++at)
    if (std::memcmp(mountLine + at, " - ", 3) == 0) {
      separator = mountLine + at;
      break;
    }
  if (!separator) return false;
  const char* after = separator + 3;
  const std::size_t rest = length - static_cast<std::size_t>(after - mountLine);
  std::size_t typeLength, optionsLength;
  const char* type = field(after, rest, 0, typeLength);
  const char* options = field(after, rest, 2, optionsLength);
  if (!equals(type, typeLength, "overlay")) return false;
  // A comma inside a value is escaped (octal), so a bare one ends the option.
  const char key[] = "upperdir=";
  const std::size_t keyLength = sizeof key - 1;
  for (std::size_t at = 0; at < optionsLength;) {
    std::size_t end = at;
    while (end < optionsLength && options[end] != ',') ++end;
    if (end - at >= keyLength && std::memcmp(options + at, key, keyLength) == 0)
      return decodeOverlayPath(options + at + keyLength, end - at - keyLength, path, size);
    at = end + 1;
  }
  return false;
}

// The mount ID of the file open on `fd` (its mount, so the overlay's for a
// file seen through one), as the kernel writes it in the descriptor's fdinfo
// since Linux 3.15; false when that cannot be read. Not statx's: an emulator
// may claim that field and leave it 0.
bool mountId(int fd, char* id, std::size_t size) {
  char path[40];
  // Fits: the prefix and at most 10 digits.
  (void)formatText(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  LineReader reader{};
  reader.fd = open(path, O_RDONLY | O_CLOEXEC);
  if (reader.fd < 0) return false;
  bool found = false;
  std::size_t length;
  bool whole;
  const char key[] = "mnt_id:";
  while (!found && nextLine(reader, length, whole)) {
    if (length < sizeof key - 1 || std::memcmp(mountLine, key, sizeof key - 1) != 0) continue;
    std::size_t at = sizeof key - 1, out = 0;
    while (at < length && (mountLine[at] == ' ' || mountLine[at] == '\t')) ++at;
    while (at < length && out + 1 < size && mountLine[at] >= '0' && mountLine[at] <= '9') id[out++] = mountLine[at++];
    id[out] = '\0';
    found = out > 0 && at == length;
  }
  close(reader.fd);
  return found;
}

}  // namespace

bool decodeOverlayPath(const char* text, std::size_t length, char* path, std::size_t size) {
  // The mount table escapes a space, tab, newline, backslash and (in options)
  // a comma as a backslash and three octal digits.
  if (size == 0) return false;
  std::size_t out = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (out + 1 >= size) return false;
    if (text[i] == '\\' && length - i > 3 && isOctal(text[i + 1], '3') && isOctal(text[i + 2], '7') &&
        isOctal(text[i + 3], '7')) {
      path[out++] = static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      path[out++] = text[i];
    }
  }
  path[out] = '\0';
  // What is left is the option as the mount was given it, where overlayfs
  // takes a backslash to stand for the character after it (a comma or colon
  // that does not separate, a backslash), as it does when it looks the
  // folder up; a backslash at the very end stands for nothing.
  std::size_t to = 0;
  for (std::size_t from = 0; from < out; ++from) {
    if (path[from] == '\\' && ++from == out) break;
    path[to++] = path[from];
  }
  path[to] = '\0';
  return true;
}

bool upperDirectoryIn(int table, const char* id, char* path, std::size_t size) {
  LineReader reader{};
  reader.fd = table;
  std::size_t length;
  bool whole;
  while (nextLine(reader, length, whole)) {
    std::size_t idLength;
    const char* lineId = field(mountLine, length, 0, idLength);
    if (equals(lineId, idLength, id)) return whole && upperOption(length, path, size);
  }
  return false;
}

bool overlayUpperDirectory(int fd, char* path, std::size_t size) {
  char id[24];
  if (!mountId(fd, id, sizeof id)) return false;
  const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (table < 0) return false;
  const bool found = upperDirectoryIn(table, id, path, size);
  close(table);
  return found;
}

}  // namespace fit
