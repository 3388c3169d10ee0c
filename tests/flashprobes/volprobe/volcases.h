// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Flash contents and the answer each must give, however the stream is split.
// File system images come from mkfs.jffs2.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "../streamcase.h"
#include "run.h"

namespace volcases {

// Pairs streams, built on demand, with the answer a probe must give: 0 when the first byte other
// than 0xFF lies at a multiple of 8 and starts the pair 85 19, and 1 otherwise. A row holds a
// function rather than bytes, so mkfs.jffs2 runs only once a row that needs an image is used.
// Streams are runs of 0xFF joined to hand-written bytes or to a real image. The values of Image
// index both the cached images and the option strings in jffs2(), so the three orders must stay in
// step.
enum class Image { Little, LittlePadded, Big };

// Made once per test program: a small tree with a few files and a link.
inline const std::string& jffs2(Image kind) {
  // An empty string means not made yet. The image is stored only after the tool succeeds, so a
  // call that threw leaves the slot empty and the next call tries again.
  static std::string images[3];
  std::string& image = images[static_cast<int>(kind)];
  if (!image.empty()) return image;
  const std::string dir = testsupport::makeTempDir();
  const std::string root = dir + "/root";
  if (mkdir(root.c_str(), 0755) != 0 || mkdir((root + "/etc").c_str(), 0755) != 0)
    throw std::runtime_error("mkdir " + root);
  testsupport::writeFile(root + "/etc/hostname", "device\n");
  std::string blob;
  // The same bytes in each run, so a failure can be repeated. The cast keeps the low eight bits: i
  // = 1 gives 7919 >> 3 = 989 = 0x3DD, stored as 0xDD.
  for (int i = 0; i < 20000; ++i) blob += static_cast<char>((i * 7919) >> 3);
  testsupport::writeFile(root + "/firmware.bin", blob);
  // In the order of Image: little-endian; little-endian without cleanmarkers, padded to a 128 KiB
  // erase block; big-endian.
  const char* const options[] = {"-l", "-l -n -p -e 0x20000", "-b"};
  // The sbin directories are often not in an ordinary user's PATH. They go last, so a tool found
  // earlier in PATH still wins.
  const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.jffs2 -q -r " +
                              testsupport::shellQuote(root) + " -o " +
                              testsupport::shellQuote(dir + "/image") + " " +
                              options[static_cast<int>(kind)];
  const testsupport::RunResult made = testsupport::runShell(command);
  if (made.status != 0)
    throw std::runtime_error("failed: " + command + "\n" + testsupport::describe(made));
  image = testsupport::readFile(dir + "/image");
  return image;
}

inline std::string erased(std::size_t length) { return std::string(length, '\xFF'); }

using Case = probecases::StreamCase;
using probecases::endToEnd;

// Names become GoogleTest case names, so they must be unique and hold only letters, digits and
// underscores. Offsets lie on and beside multiples of 8: 4096 is 512 * 8, while 4095 and 4097
// miss. In ProgrammedBlockBeforeFileSystem the image is aligned, at 24 + 1 + 4071 = 4096, yet the
// 0x01 at offset 24 has already settled the answer.
inline const Case cases[] = {
    {"Empty", [] { return std::string(); }, 1},
    {"ErasedByte", [] { return erased(1); }, 1},
    {"ErasedSevenBytes", [] { return erased(7); }, 1},
    {"ErasedBlock", [] { return erased(4096); }, 1},
    {"ErasedLong", [] { return erased(70000); }, 1, endToEnd},
    {"MagicAtStart", [] { return std::string("\x85\x19\x03\x20", 4); }, 0},
    {"MagicAfterErasedBlock", [] { return erased(4096) + "\x85\x19"; }, 0},
    // The feeds' pieces of 1, 3 and 13 bytes end between the magic's two bytes.
    {"MagicAtOffset16", [] { return erased(16) + "\x85\x19\x01\xE0"; }, 0, endToEnd},
    {"MagicAtOffset4", [] { return erased(4) + "\x85\x19\x01\xE0"; }, 1},
    {"MagicAtOffset7", [] { return erased(7) + "\x85\x19"; }, 1},
    {"MagicAtOffset4097", [] { return erased(4097) + "\x85\x19"; }, 1},
    {"MagicBigEndian", [] { return std::string("\x19\x85\xE0\x01", 4); }, 1},
    {"FirstMagicByteEndsInput", [] { return erased(8) + "\x85"; }, 1},
    {"FirstMagicByteThenOther", [] { return erased(8) + "\x85\x18"; }, 1},
    {"MagicAtOffset8", [] { return erased(8) + "\x85\x19"; }, 0},
    {"ProgrammedInsideGroupThenMagic", [] { return erased(9) + "\x01" + erased(6) + "\x85\x19"; }, 1},
    {"ZerosBeforeFileSystem", [] { return std::string(8, '\0') + jffs2(Image::Little); }, 1},
    {"ProgrammedBlockBeforeFileSystem",
     [] { return erased(24) + "\x01" + erased(4071) + jffs2(Image::Little); }, 1},
    {"MagicThenLongTail", [] { return jffs2(Image::Little) + std::string(1 << 20, '\x5A'); }, 0},
    {"Jffs2LittleEndian", [] { return jffs2(Image::Little); }, 0},
    {"Jffs2LittleEndianPadded", [] { return jffs2(Image::LittlePadded); }, 0, endToEnd},
    {"Jffs2BigEndian", [] { return jffs2(Image::Big); }, 1},
    {"Jffs2BigEndianPadded", [] { return erased(4096) + jffs2(Image::Big); }, 1},
    {"Jffs2BehindPadding8", [] { return erased(8) + jffs2(Image::Little); }, 0},
    {"Jffs2BehindPadding16", [] { return erased(16) + jffs2(Image::LittlePadded); }, 0},
    {"Jffs2BehindPadding4096", [] { return erased(4096) + jffs2(Image::Little); }, 0},
    {"Jffs2BehindPadding65544", [] { return erased(65544) + jffs2(Image::Little); }, 0},
    {"Jffs2BehindPadding1", [] { return erased(1) + jffs2(Image::Little); }, 1},
    {"Jffs2BehindPadding4", [] { return erased(4) + jffs2(Image::Little); }, 1},
    {"Jffs2BehindPadding7", [] { return erased(7) + jffs2(Image::Little); }, 1},
    {"Jffs2BehindPadding9", [] { return erased(9) + jffs2(Image::LittlePadded); }, 1},
    {"Jffs2BehindPadding4095", [] { return erased(4095) + jffs2(Image::Little); }, 1},
    {"Jffs2BehindPadding4097", [] { return erased(4097) + jffs2(Image::Little); }, 1},
    {"Jffs2BehindPadding65535", [] { return erased(65535) + jffs2(Image::Little); }, 1},
};

}  // namespace volcases
