#include "fitheader.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>

StripOptions parseCommandLine(int argc, char** argv) {
  StripOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0) options.help = true;
    else if (std::strcmp(arg, "-v") == 0) options.verbose = true;
    else if (std::strcmp(arg, "-d") == 0) options.dryRun = true;
    else if (std::strcmp(arg, "-p") == 0 && i + 1 < argc) options.index = convertIndex(argv[++i]);
    else if (!options.imagePath) options.imagePath = arg;
  }
  return options;
}

std::int32_t convertIndex(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Accumulated in 64 bits and clamped, so any run of digits is defined.
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > std::int64_t{INT_MAX} + 1) value = std::int64_t{INT_MAX} + 1;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value > INT_MAX ? INT_MAX : value);
}

std::uint32_t loadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void storeBe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

Outcome checkHeader(std::FILE* file, FitImage& image) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || status.st_size < 0) return Outcome::cantStat;
  image.fileSize = static_cast<std::uint64_t>(status.st_size);
  // A FIFO or device reports no size: reading it could block for ever.
  if (image.fileSize < sizeof image.header.raw) return Outcome::shortHeader;
  if (std::fread(image.header.raw, 1, sizeof image.header.raw, file) != sizeof image.header.raw)
    return Outcome::shortHeader;
  const fdt_header& header = image.header;
  if (headerField(header, magic) != fdtMagic) return Outcome::badMagic;
  if (headerField(header, version) != fdtVersion) return Outcome::badVersion;
  if (headerField(header, totalsize) != image.fileSize) return Outcome::sizeMismatch;
  const std::uint64_t stringsEnd =
      std::uint64_t{headerField(header, off_dt_strings)} + headerField(header, size_dt_strings);
  if (stringsEnd > image.fileSize) return Outcome::badOffsets;
  return Outcome::proceed;
}
