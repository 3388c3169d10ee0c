// Fuzz target: the header check, the structure walk and any removal, run
// in-process on the input as an image in a memory file. The input's last
// byte chooses the options: bits 0-2 the index (7: none), bit 3 a dry run,
// bit 4 trace output. After the run the file must be unchanged, or, after a
// removal, exactly the removed length shorter with a header that says so.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fitheader.h"
#include "fitwalk.h"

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Trace lines are exercised, not read.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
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
  const int probe = dup(fd);
  std::FILE* file = fdopen(fd, "rb+");
  if (probe < 0 || !file) std::abort();

  FitImage image{};
  RemovalResult removal;
  Outcome outcome = checkHeader(file, image);
  if (outcome == Outcome::proceed) outcome = walkStructure(file, image, options, removal);
  if (std::fclose(file) != 0) std::abort();

  const std::vector<std::uint8_t> after = contents(probe);
  close(probe);
  if (outcome == Outcome::removed) {
    if (options.dryRun || removal.alignedLength <= removalThreshold ||
        after.size() + removal.alignedLength != imageSize || after.size() < 40 ||
        loadBe32(after.data() + totalsize) != after.size() ||
        std::memcmp(after.data(), image.header.raw, 40) != 0)
      std::abort();
  } else if (after.size() != imageSize || (imageSize && std::memcmp(after.data(), data, imageSize) != 0)) {
    std::abort();  // nothing may be written when nothing is removed
  }
  return 0;
}
