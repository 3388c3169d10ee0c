// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// bootvars: prints variables of the current valid block of a bootloader
// environment dump.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "closedstreams.h"
#include "dumpload.h"
#include "envrecords.h"
#include "envscan.h"
#include "outcomes.h"
#include "output.h"

namespace {

// With -v, on standard error: each layout test that passed.
const char* const layoutFound = "Info: Enviroment layout is version %d at offset 0x%08x\n";

// Frozen interface text like the messages, "Version 1.0" included: it is
// not the release's version, and stays as it is when that changes.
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

// Standard output is buffered, standard error written a line at a time. Both
// wait for a reader that lags, even on a descriptor handed down non-blocking.
// Zero-initialised, so that their buffers take no room in the program file;
// main names their descriptors before anything is written.
Output standardOutput;
Output standardError;

// Writes the outcome's line and gives its status. A lost line is lost; the
// status stays. The formats are the table's own literals: "%s" takes `text`
// (of any length, so it is not formatted into a buffer), numbers are
// formatted as printf does.
int report(Outcome outcome) {
  put(standardError, outcomes[outcome].message);
  flush(standardError);
  return outcomes[outcome].status;
}
int report(Outcome outcome, const char* text) {
  const char* message = outcomes[outcome].message;
  const char* at = std::strstr(message, "%s");
  put(standardError, message, static_cast<std::size_t>(at - message));
  put(standardError, text);
  put(standardError, at + 2);
  flush(standardError);
  return outcomes[outcome].status;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The table's formats are printf's: each line is made as printf makes it.
void putFormatted(Output& out, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  char line[128];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0) put(out, line, static_cast<std::size_t>(length));
}
#pragma GCC diagnostic pop
int report(Outcome outcome, int done, int wanted) {
  putFormatted(standardError, outcomes[outcome].message, done, wanted);
  flush(standardError);
  return outcomes[outcome].status;
}

// Memory that runs out anywhere (the scan's lists, the values looked up) ends
// the run as a dump too large for memory does, never with an abort. Nothing
// buffered for standard output goes out.
void outOfMemory() { std::_Exit(report(cantAllocate)); }

// Output that did not reach its file must not pass for success.
bool outputWritten() { return flush(standardOutput); }

void putVariable(const char* name, const std::string& value) {
  put(standardOutput, name);
  put(standardOutput, "=", 1);
  put(standardOutput, value);
  put(standardOutput, "\n", 1);
}

}  // namespace

int main(int argc, char** argv) {
  standardOutput.fd = STDOUT_FILENO;
  standardError.fd = STDERR_FILENO;
  // Lost output is simply lost: the guard's result changes nothing here.
  openStandardStreams();
  std::set_new_handler(outOfMemory);
  if (argc < 2) return report(noFileName);
  const Options options = parseArguments(argc, argv);
  if (options.help) {
    put(standardOutput, usage);
    flush(standardOutput);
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
  EnvScan scan;
  {
    const std::unique_ptr<std::uint8_t, void (*)(void*)> loaded(dump.data, std::free);
    scan = scanEnvBlocks(dump.data, dump.size);
  }
  if (options.verbose) {
    for (int i = 0; i < scan.foundCount; ++i)
      putFormatted(standardError, layoutFound, scan.found[i].version, scan.found[i].offset);
    flush(standardError);
  }
  const EnvParameterList& parameters = scan.current;
  if (parameters.empty()) return report(noValidBlock);

  // Every name is looked up before the first line goes out, so that memory
  // running out cannot cut the output short.
  const std::size_t asked = options.singleName ? 1 : options.names.size();
  std::vector<std::string> values(asked);
  std::vector<char> found(asked);
  for (std::size_t i = 0; i < asked; ++i)
    found[i] = static_cast<char>(findEnvParameter(parameters, options.names[i], values[i]) == 0);

  if (options.dump) {
    for (const EnvParameter& parameter : parameters) {
      putVariable(parameter.name.c_str(), parameter.value);
      if (!outputWritten()) return report(cantWrite);
    }
  }

  if (options.singleName) {
    if (!found[0]) return report(nameNotFound, options.names[0]);
    put(standardOutput, values[0]);
  } else {
    for (std::size_t i = 0; i < asked; ++i) {
      if (found[i])
        putVariable(options.names[i], values[i]);
      else
        report(nameNotFound, options.names[i]);
    }
  }
  return outputWritten() ? 0 : report(cantWrite);
}
