// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// bootvars: prints variables of the current valid block of a bootloader
// environment dump.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "closedstreams.h"
#include "dumpload.h"
#include "envrecords.h"
#include "envscan.h"
#include "outcomes.h"
#include "writeout.h"

using namespace bootvars;

namespace {

// With -v, on standard error: each layout test that passed.
const char* const layoutFound = "Info: Enviroment layout is version %d at offset 0x%08x\n";

struct Options {
  bool help = false;
  bool verbose = false;
  bool singleName = false;
  bool dump = false;
  const char* dumpPath = nullptr;
  char** names = nullptr;  // in argv, in the order given
  std::size_t nameCount = 0;
};

// The names are gathered at the front of argv's own array, over the
// arguments already read: no copy to allocate.
Options parseArguments(int argc, char** argv) {
  Options options;
  options.names = argv + 1;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0) options.help = true;
    else if (std::strcmp(arg, "-v") == 0) options.verbose = true;
    else if (std::strcmp(arg, "-n") == 0) options.singleName = true;
    else if (std::strcmp(arg, "-d") == 0) options.dump = true;
    else if (!options.dumpPath) options.dumpPath = arg;
    else options.names[options.nameCount++] = arg;
  }
  return options;
}

// Standard output is buffered, standard error written a line at a time. Both
// wait for a reader that lags, even on a descriptor handed down non-blocking.
// Zero-initialised, so that their buffers take no room in the program file;
// main sets them up before anything is written.
Writer standardOutput;
Writer standardError;
// Written a block at a time, once this much is held.
constexpr std::size_t outputBlock = 4096;

// Writes the outcome's line and gives its status. A lost line is lost; the
// status stays. The formats are the table's own literals: "%s" takes `text`
// (of any length, so it is not formatted into a buffer), numbers are
// formatted as printf does.
int report(Outcome outcome) {
  put(standardError, rowOf(outcomes, outcome).message);
  flush(standardError);
  return rowOf(outcomes, outcome).status;
}
int report(Outcome outcome, const char* text) {
  const char* message = rowOf(outcomes, outcome).message;
  const char* at = std::strstr(message, "%s");
  put(standardError, message, static_cast<std::size_t>(at - message));
  put(standardError, text);
  put(standardError, at + 2);
  flush(standardError);
  return rowOf(outcomes, outcome).status;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The table's formats are printf's: each line is made as printf makes it.
int report(Outcome outcome, int done, int wanted) {
  putFormatted(standardError, rowOf(outcomes, outcome).message, done, wanted);
  flush(standardError);
  return rowOf(outcomes, outcome).status;
}
#pragma GCC diagnostic pop

// Output that did not reach its file must not pass for success.
bool outputWritten() { return flush(standardOutput); }

void putVariable(const char* name, std::size_t nameLength, const EnvParameter& parameter) {
  put(standardOutput, name, nameLength);
  put(standardOutput, "=", 1);
  put(standardOutput, parameter.value, parameter.valueLength);
  put(standardOutput, "\n", 1);
}

int find(const EnvParameterList& parameters, const char* name, EnvParameter& found) {
  return findEnvParameter(parameters, name, std::strlen(name), found);
}

// What the run prints once the dump is scanned; gives the status.
int printVariables(const Options& options, const EnvScan& scan) {
  if (options.verbose) {
    for (int i = 0; i < scan.foundCount; ++i)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      putFormatted(standardError, layoutFound, scan.found[i].version, scan.found[i].offset);
#pragma GCC diagnostic pop
    flush(standardError);
  }
  const EnvParameterList& parameters = scan.current;
  if (parameters.count == 0) return report(noValidBlock);

  if (options.dump) {
    std::size_t position = 0;
    EnvParameter parameter{};
    while (nextEnvParameter(parameters, position, parameter)) {
      putVariable(parameter.name, parameter.nameLength, parameter);
      if (!outputWritten()) return report(cantWrite);
    }
  }

  EnvParameter found{};
  if (options.singleName) {
    if (find(parameters, options.names[0], found) != 0)
      return report(nameNotFound, options.names[0]);
    put(standardOutput, found.value, found.valueLength);
  } else {
    for (std::size_t i = 0; i < options.nameCount; ++i) {
      const char* name = options.names[i];
      if (find(parameters, name, found) == 0)
        putVariable(name, std::strlen(name), found);
      else
        report(nameNotFound, name);
    }
  }
  return outputWritten() ? rowOf(outcomes, succeeded).status : report(cantWrite);
}

}  // namespace

int main(int argc, char** argv) {
  openWriter(standardOutput, STDOUT_FILENO, Buffering::blocks, waitAsLongAsItTakes, nullptr,
             outputBlock);
  openWriter(standardError, STDERR_FILENO, Buffering::blocks, waitAsLongAsItTakes, nullptr,
             outputBlock);
  // Lost output is simply lost: the guard's result changes nothing here.
  openStandardStreams();
  if (argc < 2) return report(noFileName);
  const Options options = parseArguments(argc, argv);
  if (options.help) {
    put(standardOutput, rowOf(outcomes, help).message);
    flush(standardOutput);
    return rowOf(outcomes, help).status;
  }
  if (!options.dumpPath) return report(noFileName);
  if (options.singleName && options.nameCount == 0) return report(noParameterName);

  Dump dump;
  switch (loadDump(options.dumpPath, dump)) {
    case LoadResult::loaded: break;
    case LoadResult::cantOpen: return report(cantOpen, options.dumpPath);
    case LoadResult::cantStat: return report(cantStat, options.dumpPath);
    case LoadResult::cantAllocate: return report(cantAllocate);
    case LoadResult::cantRead:
      return report(cantRead, static_cast<int>(dump.size), static_cast<int>(dump.wanted));
  }
  // The variables are read from the dump where they stand: it is kept to the end.
  const EnvScan scan = scanEnvBlocks(dump.data, dump.size);
  const int status = printVariables(options, scan);
  releaseDump(dump);
  return status;
}
