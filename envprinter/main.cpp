// bootvars: prints variables of the current valid block of a bootloader
// environment dump.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "envrecords.h"
#include "envscan.h"

namespace {

// Every failure of the program: its status and message (to standard error).
enum Status {
  statusNameNotFound = 1,
  statusNoFileName = 10,
  statusNoParameterName = 11,
  statusCantOpen = 12,
  statusCantStat = 13,
  statusCantAllocate = 14,
  statusCantRead = 15,
  statusNoValidBlock = 16,
};
const char* const msgNoFileName = "Input file name is not given\n";
const char* const msgNoParameterName = "Input parameter name is not given\n";
const char* const msgCantOpen = "Error: Can't open '%s' file\n";
const char* const msgCantStat = "Error: Can't stat '%s' file\n";
const char* const msgCantAllocate = "Error: Can't allocate memory for data\n";
const char* const msgCantRead = "Error: Can't read all data (%d of %d)\n";
const char* const msgNoValidBlock = "Warning: No valid enviroment parameter data found\n";
const char* const msgNameNotFound = "Enviroment parameter '%s' not found\n";

const char* const usage =
    "bootvars [-h] [-v] [-n] [-d] <dump file> [name1] [name2] ...\n"
    "\n"
    "   -h   help\n"
    "   -v   verbose\n"
    "   -n   content only of a single name\n"
    "   -d   dump content of current valid block\n"
    "\n"
    "   Version 1.0\n";

struct Options {
  bool help = false;
  bool verbose = false;
  bool singleName = false;
  bool dump = false;
  const char* dumpPath = nullptr;
  std::vector<const char*> names;
};

Options parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0) options.help = true;
    else if (std::strcmp(arg, "-v") == 0) options.verbose = true;
    else if (std::strcmp(arg, "-n") == 0) options.singleName = true;
    else if (std::strcmp(arg, "-d") == 0) options.dump = true;
    else if (!options.dumpPath) options.dumpPath = arg;
    else options.names.push_back(arg);
  }
  return options;
}

[[noreturn]] void fail(int status, const char* message) {
  std::fputs(message, stderr);
  std::exit(status);
}

struct Dump {
  std::uint8_t* data;
  std::size_t size;
};

// The whole file in one buffer; ends the program on any failure.
Dump loadDump(const char* path) {
  // Non-blocking only for the open itself: a FIFO without a writer must not hang us.
  std::FILE* file = nullptr;
  const int fd = open(path, O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = fdopen(fd, "rb");
    if (!file) close(fd);
  }
  if (!file) {
    std::fprintf(stderr, msgCantOpen, path);
    std::exit(statusCantOpen);
  }
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) {
    std::fclose(file);
    std::fprintf(stderr, msgCantStat, path);
    std::exit(statusCantStat);
  }
  // Sizes are signed 32-bit on the device: a larger dump cannot be held.
  std::uint8_t* data = nullptr;
  if (status.st_size >= 0 && status.st_size <= INT_MAX)
    data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(status.st_size) + 1));
  if (!data) {
    std::fclose(file);
    fail(statusCantAllocate, msgCantAllocate);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::size_t got = std::fread(data, 1, size, file);
  std::fclose(file);
  if (got < size) {
    std::free(data);
    std::fprintf(stderr, msgCantRead, static_cast<int>(got), static_cast<int>(size));
    std::exit(statusCantRead);
  }
  return Dump{data, size};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail(statusNoFileName, msgNoFileName);
  const Options options = parseArguments(argc, argv);
  if (options.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (!options.dumpPath) fail(statusNoFileName, msgNoFileName);
  if (options.singleName && options.names.empty())
    fail(statusNoParameterName, msgNoParameterName);

  EnvParameterList parameters;
  {
    const Dump dump = loadDump(options.dumpPath);
    const bool found = scanEnvBlocks(dump.data, dump.size, options.verbose, parameters);
    std::free(dump.data);
    if (!found) fail(statusNoValidBlock, msgNoValidBlock);
  }

  if (options.dump) {
    for (const EnvParameter& parameter : parameters) {
      std::printf("%s=%s\n", parameter.name.c_str(), parameter.value.c_str());
      std::fflush(stdout);
    }
  }

  std::string value;
  if (options.singleName) {
    if (findEnvParameter(parameters, options.names[0], value) != 0) {
      std::fprintf(stderr, msgNameNotFound, options.names[0]);
      return statusNameNotFound;
    }
    std::fputs(value.c_str(), stdout);
    return 0;
  }
  for (const char* name : options.names) {
    if (findEnvParameter(parameters, name, value) == 0)
      std::printf("%s=%s\n", name, value.c_str());
    else
      std::fprintf(stderr, msgNameNotFound, name);
  }
  return 0;
}
