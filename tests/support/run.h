// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// End-to-end runner: starts a built program (under the cross emulator when
// there is one), feeds its standard input, drains both output pipes and
// reports how it ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

enum class StdinMode {
  Bytes,   // `input` through a pipe, written in `pieces` when given
  File,    // the file `stdinPath` opened read-only
  Closed,  // descriptor 0 closed
};

enum class StderrMode {
  Captured,    // a pipe drained into `err`
  Closed,      // descriptor 2 closed, as `2>&-` leaves it
  ReaderGone,  // a pipe whose reader has gone before the program starts
};

struct RunOptions {
  StdinMode stdinMode = StdinMode::Bytes;
  std::string input;
  // Sizes of successive writes into the pipe, cycled; a pause follows each
  // write so the reader sees the stream split. Empty: one write.
  std::vector<std::size_t> pieces;
  std::string stdinPath;
  // When set, standard output goes to this file (opened for writing) instead
  // of being captured; `out` stays empty.
  std::string stdoutPath;
  // Descriptor 1 closed, as `>&-` leaves it; `out` stays empty.
  bool closeStdout = false;
  // The program's ends of the pipes non-blocking, as a caller may hand down
  // its own non-blocking descriptors.
  bool nonBlockingPipes = false;
  // For this long after the start, standard input is not written and standard
  // output is not read: a writer that starts late, a reader that lags.
  int lateMs = 0;
  // Other than Captured, `err` stays empty.
  StderrMode stderrMode = StderrMode::Captured;
  // The output pipe full before the start, as another writer of the same
  // pipe leaves it (blocking, unless nonBlockingPipes), and not read for
  // `lateMs`. What that writer wrote is left out of `out` and `err`.
  bool fillStdout = false;
  bool fillStderr = false;
  // A reader that takes at most this many bytes a read from either output,
  // pausing `slowReadPauseMs` after each, while the program runs; 0: as much
  // as there is.
  std::size_t slowReadBytes = 0;
  int slowReadPauseMs = 0;
  // Standard output a pseudo-terminal without output processing, its output
  // stopped (XOFF, as Ctrl-S stops it) for `lateMs` after the start, then
  // started again; `out` is what it shows. With terminalErrors, standard
  // error the same terminal, and `err` stays empty.
  bool terminalOutput = false;
  bool terminalErrors = false;
  // Called once, `lateMs` after the start.
  std::function<void()> whenLate;
  // When not -1, standard output or error is this descriptor of the test's,
  // as it stands (a stalled pipe, an eventfd), in place of the above; `out`
  // or `err` stays empty.
  int stdoutFd = -1;
  int stderrFd = -1;
  std::vector<std::string> extraEnv;  // "NAME=value", added to the environment
  int timeoutSeconds = 60;
};

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit
  int signal = 0;      // terminating signal, 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// A pipe whose reader is alive but never reads, as a hung logger leaves it:
// full, its write end non-blocking (the flag belongs to the open pipe, so
// a program handed the write end has it too). Both ends close with it.
struct StalledPipe {
  int readEnd = -1;
  int writeEnd = -1;
  // `blocking`: the write end blocking, as a shell pipeline hands it down.
  explicit StalledPipe(bool blocking = false);
  ~StalledPipe();
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;
};

// Shorthand for bytes on standard input in one write.
RunResult runWithInput(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input);

// The cross emulator's command words (empty on the host); a spawned child
// that is itself an ARM program needs them in front.
std::vector<std::string> emulatorPrefix();

// Whether FLASHTOOLS_VALGRIND has every program run under memcheck.
bool underValgrind();

// Whether this test program is built with AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// The command line that starts `program`: the emulator, if any, first; or
// valgrind, when FLASHTOOLS_VALGRIND names a folder for its reports.
std::vector<std::string> commandFor(const std::string& program);

// Starts a helper program of the tests in the background, with the test's
// own standard streams: the emulator first, if any, never valgrind. Returns
// its pid, or -1; the caller ends and reaps it.
pid_t startHelper(const std::string& program, const std::vector<std::string>& args);

// The word in single quotes, safe in any shell command line.
std::string shellQuote(const std::string& word);
// The command line that runs `program` with `args`, emulator first if any.
std::string commandLine(const std::string& program, const std::vector<std::string>& args);
// Runs a shell script and collects what it printed and its exit status.
RunResult runShell(const std::string& script);

// A one-line account of a run, for failure messages.
std::string describe(const RunResult& result);

// Scratch files: a fresh directory per call, removed at process exit.
std::string makeTempDir();
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace testsupport
