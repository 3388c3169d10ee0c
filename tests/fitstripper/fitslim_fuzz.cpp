// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Fuzz target: the header check, the structure walk and any removal, run
// in-process on the input as an image in a memory file. The input's last
// byte chooses the options: bits 0-2 the index (7: none), bit 3 a dry run,
// bit 4 trace output. After the run the file must be unchanged, or, after a
// removal, exactly the removed length shorter with a header that says so.
#include <fcntl.h>
#include <libfdt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fitheader.h"
#include "fitremove.h"
#include "fitroom.h"
#include "fitwalk.h"

// Only what the harness calls: fit's own fdt_header stays apart from libfdt's.
using fit::checkHeader;
using fit::checkRemovable;
using fit::checkRoom;
using fit::findPayload;
using fit::FitImage;
using fit::loadBe32;
using fit::Outcome;
using fit::PropertySlot;
using fit::removalThreshold;
using fit::removePayload;
using fit::StripOptions;

namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

std::vector<std::uint8_t> contents(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) std::abort();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  return bytes;
}

}  // namespace

// Trace lines are exercised, not read.
static Writer trace;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) std::abort();
  openWriter(trace, null, Buffering::blocks, waitAsLongAsItTakes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[size - 1];
  const std::size_t imageSize = size - 1;
  StripOptions options;
  options.index = (choice & 7) == 7 ? -1 : choice & 7;
  options.dryRun = (choice & 8) != 0;
  options.verbose = (choice & 16) != 0;
  options.imagePath = "fuzz";

  const int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0 || !writeAll(fd, data, imageSize) || lseek(fd, 0, SEEK_SET) != 0) std::abort();

  FitImage image{};
  PropertySlot payload;
  Outcome outcome = checkHeader(fd, image);
  if (outcome == Outcome::proceed) outcome = findPayload(fd, image, options, payload, trace);
  const bool chosen = outcome == Outcome::found;
  if (chosen) {
    outcome = checkRemovable(image, payload);
    if (outcome == Outcome::proceed) outcome = checkRoom(fd, image, payload);
    if (outcome == Outcome::proceed) outcome = removePayload(fd, image, payload, options.verbose, trace);
  }

  const std::vector<std::uint8_t> after = contents(fd);
  close(fd);
  if (outcome == Outcome::removed) {
    // Shorter by the value, and a header that says so: each field the old
    // one, or lowered by the removed length where the removal shifts it.
    const std::uint64_t removed = payload.alignedLength;
    if (!chosen || options.dryRun || removed <= removalThreshold || after.size() + removed != imageSize ||
        after.size() < sizeof(::fdt_header) || fdt_totalsize(after.data()) != after.size())
      std::abort();
    // The fields a removal may shift, where the devicetree library puts them.
    const std::size_t shifting[] = {offsetof(::fdt_header, totalsize), offsetof(::fdt_header, off_dt_struct),
                                    offsetof(::fdt_header, off_dt_strings), offsetof(::fdt_header, off_mem_rsvmap),
                                    offsetof(::fdt_header, size_dt_struct)};
    for (std::size_t at = 0; at < sizeof(::fdt_header); at += 4) {
      const std::uint64_t old = loadBe32(data + at), now = loadBe32(after.data() + at);
      bool shifts = false;
      for (const std::size_t field : shifting) shifts = shifts || at == field;
      if (now != old && !(shifts && now + removed == old)) std::abort();
    }
  } else if (after.size() != imageSize || (imageSize && std::memcmp(after.data(), data, imageSize) != 0)) {
    std::abort();  // nothing may be written when nothing is removed
  }
  return 0;
}
