// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// bootvars: prints variables of the current valid block of a bootloader
// environment dump.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dumpload.h"
#include "envrecords.h"
#include "envscan.h"

namespace {

// Every outcome but plain success: its exit status and its line on standard
// error. nameNotFound ends the run only with -n; otherwise its line is written
// and the run goes on.
enum Outcome {
  nameNotFound,
  noFileName,
  noParameterName,
  cantOpen,
  cantStat,
  cantAllocate,
  cantRead,
  noValidBlock,
  cantWrite,
};
const struct {
  int status;
  const char* message;
} outcomes[] = {
    {1, "Enviroment parameter '%s' not found\n"},
    {10, "Input file name is not given\n"},
    {11, "Input parameter name is not given\n"},
    {12, "Error: Can't open '%s' file\n"},
    {13, "Error: Can't stat '%s' file\n"},
    {14, "Error: Can't allocate memory for data\n"},
    {15, "Error: Can't read all data (%d of %d)\n"},
    {16, "Warning: No valid enviroment parameter data found\n"},
    {17, "Error: Can't write output\n"},
};

// With -v, on standard error: each layout test that passed.
const char* const layoutFound = "Info: Enviroment layout is version %d at offset 0x%08x\n";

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

// Writes the outcome's line and gives its status. The formats are the
// table's own literals, each filled with the arguments it names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int report(Outcome outcome) {
  std::fputs(outcomes[outcome].message, stderr);
  return outcomes[outcome].status;
}
int report(Outcome outcome, const char* text) {
  std::fprintf(stderr, outcomes[outcome].message, text);
  return outcomes[outcome].status;
}
int report(Outcome outcome, int done, int wanted) {
  std::fprintf(stderr, outcomes[outcome].message, done, wanted);
  return outcomes[outcome].status;
}
#pragma GCC diagnostic pop

// Init scripts and supervisors may start us with descriptor 0, 1 or 2 closed.
// The dump opened later would then take that number, and our output would
// fail or go astray; /dev/null in each gap means lost output is simply lost.
void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // open() takes the lowest free number, which is this one.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
  }
}

// Output that did not reach its file must not pass for success.
bool outputWritten() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace

int main(int argc, char** argv) {
  openStandardStreams();
  if (argc < 2) return report(noFileName);
  const Options options = parseArguments(argc, argv);
  if (options.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (!options.dumpPath) return report(noFileName);
  if (options.singleName && options.names.empty()) return report(noParameterName);

  Dump dump;
  switch (loadDump(options.dumpPath, dump)) {
    case LoadResult::loaded: break;
    case LoadResult::cantOpen: return report(cantOpen, options.dumpPath);
    case LoadResult::cantStat: return report(cantStat, options.dumpPath);
    case LoadResult::cantAllocate: return report(cantAllocate);
    case LoadResult::cantRead:
      return report(cantRead, static_cast<int>(dump.size), static_cast<int>(dump.wanted));
  }
  const EnvScan scan = scanEnvBlocks(dump.data, dump.size);
  std::free(dump.data);
  if (options.verbose) {
    for (int i = 0; i < scan.foundCount; ++i)
      std::fprintf(stderr, layoutFound, scan.found[i].version, scan.found[i].offset);
  }
  const EnvParameterList& parameters = scan.current;
  if (parameters.empty()) return report(noValidBlock);

  if (options.dump) {
    for (const EnvParameter& parameter : parameters) {
      std::printf("%s=%s\n", parameter.name.c_str(), parameter.value.c_str());
      if (!outputWritten()) return report(cantWrite);
    }
  }

  std::string value;
  if (options.singleName) {
    if (findEnvParameter(parameters, options.names[0], value) != 0)
      return report(nameNotFound, options.names[0]);
    std::fputs(value.c_str(), stdout);
  } else {
    for (const char* name : options.names) {
      if (findEnvParameter(parameters, name, value) == 0)
        std::printf("%s=%s\n", name, value.c_str());
      else
        report(nameNotFound, name);
    }
  }
  return outputWritten() ? 0 : report(cantWrite);
}
