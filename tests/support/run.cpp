// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a test's program with posix_spawn, plays the other end of its standard streams from one
// poll loop, and returns what it wrote and how it ended. Pipes are made, and filled where asked,
// before the spawn; afterwards the parent drops its copies of the program's ends, moves bytes
// until both outputs end or the deadline passes, then reaps the process. The emulator or valgrind
// words put before a program are shared by direct runs and by quoted command lines for shell
// scripts. Shell runs collect their output through files in scratch directories, which one list
// remembers for removal at exit.
extern char** environ;

namespace testsupport {

// TEST_EMULATOR is a string fixed at build time and split at '|', so a word may contain spaces:
// "emu|-L|/my root" gives three words. Empty words are dropped, and without the macro the list is
// empty.
std::vector<std::string> emulatorPrefix() {
  std::vector<std::string> words;
#ifdef TEST_EMULATOR
  std::stringstream list(TEST_EMULATOR);
  std::string word;
  while (std::getline(list, word, '|'))
    if (!word.empty()) words.push_back(word);
#endif
  return words;
}

namespace {

// Monotonic, so setting the system clock during a run moves no deadline or pause.
long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes into the write end of a pipe until it is full, as another writer
// that got there first leaves it; the end's blocking flag is left as it was.
// Returns the count written.
std::size_t fillPipe(int writeEnd) {
  const int flags = fcntl(writeEnd, F_GETFL);
  // Nobody reads yet, so a blocking write to the full pipe would never return.
  fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
  static const char block[4096] = {};
  std::size_t count = 0;
  // Linux takes a pipe write of up to 4096 bytes whole or not at all, so this loop can stop with a
  // little room left. At the default capacity of 65536 an empty pipe takes 16 blocks.
  for (ssize_t got; (got = write(writeEnd, block, sizeof block)) > 0;) count += static_cast<std::size_t>(got);
  // The last bytes that fit, down to one.
  for (ssize_t got; (got = write(writeEnd, block, 1)) > 0;) count += static_cast<std::size_t>(got);
  fcntl(writeEnd, F_SETFL, flags);
  return count;
}

// A pseudo-terminal's two ends, the program's without output processing, so
// that what it shows is what was written. False when there is none.
bool openTerminal(int& master, int& slave) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, here and for the
  // other end.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  const char* name = ptsname(master);
  slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios settings{};
  if (slave < 0 || tcgetattr(slave, &settings) != 0) return false;
  // With OPOST on, the terminal would usually turn each "\n" into "\r\n" and the captured text
  // would differ from the bytes written.
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  return tcsetattr(slave, TCSANOW, &settings) == 0;
}

}  // namespace

bool underValgrind() {
  const char* valgrindLogs = std::getenv("FLASHTOOLS_VALGRIND");
  return valgrindLogs && *valgrindLogs;
}

std::vector<std::string> commandFor(const std::string& program) {
  std::vector<std::string> words = emulatorPrefix();
  // FLASHTOOLS_VALGRIND=<dir>: every program runs under memcheck, with its
  // report in <dir> and status 99 on any invalid access or definite leak.
  const char* valgrindLogs = std::getenv("FLASHTOOLS_VALGRIND");
  // An emulator takes precedence: when there is one, the program runs without valgrind even if the
  // variable is set.
  if (words.empty() && underValgrind()) {
    // The build's copy of the C library without its debug link, when there is
    // one (tests/CMakeLists.txt): valgrind then starts in half the time.
    const std::string unlinked = std::string(valgrindLogs) + "/libc";
    // Assigned before the valgrind words are appended, so the command reads env,
    // LD_LIBRARY_PATH=..., valgrind, its options, program.
    if (access((unlinked + "/libc.so.6").c_str(), R_OK) == 0)
      words = {"/usr/bin/env", "LD_LIBRARY_PATH=" + unlinked};
    // Inlined frames are left out of the reports: reading them is another
    // eighth of the start-up.
    words.insert(words.end(),
                 {"/usr/bin/valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                  "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                  "--read-inline-info=no",
                  std::string("--log-file=") + valgrindLogs + "/memcheck.%p"});
  }
  words.push_back(program);
  return words;
}

// Throws when the pipes, the terminal or the start fail; whatever the program itself does, a
// timeout included, comes back in the result.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  // A closed standard stream is what such a case tests, and valgrind would
  // open its report on that very descriptor: those runs go without memcheck.
  const bool streamClosed = options.stdinMode == StdinMode::Closed || options.closeStdout ||
                            options.stderrMode == StderrMode::Closed;
  std::vector<std::string> words = streamClosed ? emulatorPrefix() : commandFor(program);
  if (streamClosed) words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into the strings of `words`, which must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envWords;
  for (char** e = environ; *e; ++e) envWords.emplace_back(*e);
  envWords.insert(envWords.end(), options.extraEnv.begin(), options.extraEnv.end());
  std::vector<char*> envp;
  for (auto& w : envWords) envp.push_back(const_cast<char*>(w.c_str()));
  envp.push_back(nullptr);

  // -1 marks an end that does not exist. O_CLOEXEC leaves the program only the copies made on 0, 1
  // and 2; if it inherited the write end of its own input, it would never see that input end.
  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2] = {-1, -1};
  if (options.stdinMode == StdinMode::Bytes && pipe2(inPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.stderrMode != StderrMode::Closed && pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (options.nonBlockingPipes) {
    // The flag belongs to the open pipe, so the program's copies have it too.
    if (inPipe[0] >= 0) fcntl(inPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(outPipe[1], F_SETFL, O_NONBLOCK);
    if (errPipe[1] >= 0) fcntl(errPipe[1], F_SETFL, O_NONBLOCK);
  }
  std::size_t outFilled = 0, errFilled = 0;
  // Filled before the spawn, so the program's very first write meets a full pipe. The counts are
  // kept so that the filler can be cut from the result.
  if (options.fillStdout) outFilled = fillPipe(outPipe[1]);
  if (options.fillStderr && errPipe[1] >= 0) errFilled = fillPipe(errPipe[1]);
  int master = -1, slave = -1;
  if (options.terminalOutput) {
    if (!openTerminal(master, slave)) throw std::runtime_error("no pseudo-terminal");
    // Suspends the terminal's output, so the program's writes to it stall until the loop sends
    // TCOON at `lateUntil`.
    if (options.lateMs != 0 && tcflow(slave, TCOOFF) != 0) throw std::runtime_error("tcflow");
  }
  // Gone before the program starts: its first write to standard error fails.
  if (options.stderrMode == StderrMode::ReaderGone) {
    close(errPipe[0]);
    errPipe[0] = -1;
  }

  // posix_spawn rather than fork: no C library code of ours runs in the child
  // before exec, which keeps the runner sound under qemu-user too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (options.stdinMode) {
    case StdinMode::Bytes:
      posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
      break;
    case StdinMode::File:
      posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
      break;
    case StdinMode::Closed:
      posix_spawn_file_actions_addclose(&actions, 0);
      break;
  }
  // The first match wins: terminal, given descriptor, closed, pipe, path. A path is opened without
  // O_CREAT, so the file must already exist.
  if (slave >= 0)
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
  else if (options.stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
  else if (options.closeStdout)
    posix_spawn_file_actions_addclose(&actions, 1);
  else if (options.stdoutPath.empty())
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY, 0);
  if (slave >= 0 && options.terminalErrors)
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
  else if (options.stderrFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2);
  else if (options.stderrMode == StderrMode::Closed)
    posix_spawn_file_actions_addclose(&actions, 2);
  else
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the program the leader of a new process group, so kill(-pid) on a timeout also
  // reaches the children that stay in it.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec; the program must start with the default action
  // even if the test's process ignores SIGPIPE.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawnError = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) throw std::runtime_error("cannot start " + words[0] + ": " + std::strerror(spawnError));

  // While the parent held a write end, reading would never reach the end of the output and the
  // loop would last until the deadline.
  close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  int inFd = -1;
  if (options.stdinMode == StdinMode::Bytes) {
    close(inPipe[0]);
    inFd = inPipe[1];
    // A blocking write of a large input could hang here while the program waits for its own output
    // to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
    // With no input the program reads end of file at once, even when `lateMs` is set.
    if (options.input.empty()) {
      close(inFd);
      inFd = -1;
    }
  }
  // The test itself must not die when the program stops reading early.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);

  RunResult result;
  std::size_t written = 0, pieceIndex = 0, pieceLeft = 0;
  const long long lateUntil = nowMs() + options.lateMs;
  long long resumeAt = lateUntil;
  const long long deadline = nowMs() + options.timeoutSeconds * 1000LL;
  int outFd = outPipe[0], errFd = errPipe[0];
  // Not the program's: nothing comes through them.
  if (options.stdoutFd >= 0 || master >= 0) {
    close(outFd);
    // Without a terminal `master` is -1, which marks the output as ended: `result.out` stays
    // empty. With one, the loop reads the terminal instead of the pipe.
    outFd = master;
  }
  if ((options.stderrFd >= 0 || (master >= 0 && options.terminalErrors)) && errFd >= 0) {
    // Errors sent to the terminal arrive mixed into `result.out`, in the order written.
    close(errFd);
    errFd = -1;
  }
  // When each output may be read next, and how much of it is the filler's.
  long long outReadAt = master >= 0 ? 0 : lateUntil;
  // Piped standard output waits for `lateUntil` whether filled or not; standard error waits only
  // when it was filled.
  long long errReadAt = options.fillStderr ? lateUntil : 0;
  // A slow or late reader reads at full speed once the program has ended.
  const bool watchEnd =
      master >= 0 || options.slowReadBytes > 0 || options.fillStdout || options.fillStderr;
  std::size_t outSkip = outFilled, errSkip = errFilled;
  // A hook without a delay still counts as late work, and runs on the loop's first pass.
  bool lateDone = options.lateMs <= 0 && !options.whenLate;
  int wstatus = 0;
  bool reaped = false;
  // This lasts until both outputs have ended, not until the program exits: a child that keeps a
  // pipe open keeps the loop going.
  while (outFd >= 0 || errFd >= 0) {
    long long now = nowMs();
    if (now >= deadline) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (!lateDone && now >= lateUntil) {
      lateDone = true;
      if (slave >= 0 && options.lateMs > 0) tcflow(slave, TCOON);
      if (options.whenLate) options.whenLate();
    }
    // The terminal never reads as ended while its other end is open here.
    if (watchEnd && !reaped && waitpid(pid, &wstatus, WNOHANG) == pid) {
      reaped = true;
      outReadAt = errReadAt = now;
    }
    pollfd fds[3];
    int n = 0;
    // Only streams that are due go into the poll; a ready one still in its pause would wake it at
    // once, over and over.
    const bool wantOut = outFd >= 0 && now >= outReadAt;
    const bool wantErr = errFd >= 0 && now >= errReadAt;
    if (wantOut) fds[n++] = {outFd, POLLIN, 0};
    if (wantErr) fds[n++] = {errFd, POLLIN, 0};
    bool wantWrite = inFd >= 0 && now >= resumeAt;
    if (wantWrite) fds[n++] = {inFd, POLLOUT, 0};
    // Sleep until the nearest event: with the deadline 30000 ms away and the next piece due in 2
    // ms, `wait` becomes 2.
    long long wait = deadline - now;
    if (inFd >= 0 && !wantWrite && resumeAt - now < wait) wait = resumeAt - now;
    if (outFd >= 0 && !wantOut && outReadAt - now < wait) wait = outReadAt - now;
    if (errFd >= 0 && !wantErr && errReadAt - now < wait) wait = errReadAt - now;
    if (!lateDone && lateUntil - now < wait) wait = lateUntil - now;
    // Poll does not wake when the program exits, so the waitpid above gets its turn at least every
    // 20 ms.
    if (watchEnd && wait > 20) wait = 20;
    const int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait));
    // After an interrupted poll no `revents` is set, so the pass below does nothing and the loop
    // starts over.
    if (ready < 0 && errno != EINTR) break;
    if (master >= 0 && reaped && ready == 0) {
      // The program has ended and its terminal holds nothing more.
      close(master);
      outFd = master = -1;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        // Pieces {3, 5} cut an input of 10 bytes into 3, 5 and 2: the third piece is 3 again,
        // capped by what is left.
        if (pieceLeft == 0)
          pieceLeft = options.pieces.empty()
                          ? options.input.size()
                          : options.pieces[pieceIndex++ % options.pieces.size()];
        std::size_t want = std::min(pieceLeft, options.input.size() - written);
        ssize_t got = write(inFd, options.input.data() + written, want);
        if (got > 0) {
          written += static_cast<std::size_t>(got);
          pieceLeft -= static_cast<std::size_t>(got);
          // The pause gives the program time to read this piece before the next one joins it in
          // the pipe. A write cut short leaves `pieceLeft` above 0 and goes on without a pause.
          if (pieceLeft == 0 && !options.pieces.empty()) resumeAt = nowMs() + 2;
        }
        // EAGAIN only means the pipe is full for now. Other errors, such as EPIPE when the program
        // stopped reading, drop the rest of the input; after the last byte, closing gives the
        // program its end of file.
        if ((got < 0 && errno != EAGAIN) || written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      const bool isOut = fds[i].fd == outFd;
      char buffer[65536];
      std::size_t want = sizeof buffer;
      if (options.slowReadBytes > 0 && options.slowReadBytes < want && !reaped)
        want = options.slowReadBytes;
      ssize_t got = read(fds[i].fd, buffer, want);
      if (got > 0) {
        // A pipe keeps its order, so the filler comes out first: with 100 bytes of it left, a read
        // of 150 drops 100 and keeps 50.
        std::size_t& skip = isOut ? outSkip : errSkip;
        const std::size_t skipped = std::min(skip, static_cast<std::size_t>(got));
        skip -= skipped;
        (isOut ? result.out : result.err)
            .append(buffer + skipped, static_cast<std::size_t>(got) - skipped);
        if (options.slowReadPauseMs > 0 && !reaped)
          (isOut ? outReadAt : errReadAt) = nowMs() + options.slowReadPauseMs;
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        (isOut ? outFd : errFd) = -1;
        // `outFd` was the terminal itself and is closed now; forgetting it here keeps the branch
        // above from closing that number again.
        if (isOut && master >= 0) master = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  if (slave >= 0) close(slave);

  while (!reaped) {
    // After SIGKILL it is enough to block until the process is gone; before that, this looks once
    // a millisecond so the deadline still holds for a program that closed its outputs and runs on.
    pid_t done = waitpid(pid, &wstatus, result.timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (nowMs() >= deadline) {
        result.timedOut = true;
        kill(-pid, SIGKILL);
      } else {
        usleep(1000);
      }
    }
  }
  sigaction(SIGPIPE, &old, nullptr);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

// A full pipe that nobody reads. The read end stays open, so a write stalls (or fails with EAGAIN
// when not blocking) instead of failing with EPIPE.
StalledPipe::StalledPipe(bool blocking) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | (blocking ? 0 : O_NONBLOCK)) != 0) throw std::runtime_error("pipe");
  readEnd = ends[0];
  writeEnd = ends[1];
  fillPipe(writeEnd);
}

StalledPipe::~StalledPipe() {
  close(readEnd);
  close(writeEnd);
}

// Returns without waiting: the helper shares the test's streams and process group, never runs
// under valgrind, and is the caller's to reap. -1 means it did not start.
pid_t startHelper(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = emulatorPrefix();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

RunResult runWithInput(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input) {
  RunOptions options;
  options.input = input;
  return run(program, args, options);
}

std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and reopens: it's becomes 'it'\''s'. An empty word becomes '' and remains an argument.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& word : commandFor(program)) line += shellQuote(word) + " ";
  for (const std::string& arg : args) line += shellQuote(arg) + " ";
  return line;
}

RunResult runShell(const std::string& script) {
  const std::string dir = makeTempDir();
  // The script is one quoted word for an inner shell, so the redirections cover all its commands
  // and not just the last.
  const std::string command = "sh -c " + shellQuote(script) + " >" + dir + "/out 2>" + dir + "/err";
  const int status = std::system(command.c_str());
  RunResult result;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = readFile(dir + "/out");
  result.err = readFile(dir + "/err");
  return result;
}

std::string describe(const RunResult& r) {
  std::ostringstream s;
  s << "status " << r.status;
  if (r.signal) s << ", killed by signal " << r.signal;
  if (r.timedOut) s << ", timed out";
  s << "\n--- stdout ---\n" << r.out.substr(0, 2000) << "\n--- stderr ---\n" << r.err.substr(0, 2000);
  return s.str();
}

namespace {
std::vector<std::string>& tempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}
void removeTempDirs() {
  for (const auto& dir : tempDirs()) {
    std::error_code error;
    // The error_code form does not throw on a failed removal; an exception leaving an exit handler
    // would terminate the process.
    std::filesystem::remove_all(dir, error);
    if (error) std::fprintf(stderr, "cannot remove %s: %s\n", dir.c_str(), error.message().c_str());
  }
}
}  // namespace

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/flashtools-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `pattern` is the directory's path
  // from here on.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  // Registered once, since the list never shrinks. The call to tempDirs() comes first and
  // constructs the list, so at exit the handler runs before the list is destroyed.
  if (tempDirs().empty()) std::atexit(removeTempDirs);
  tempDirs().push_back(pattern);
  return pattern;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file makes this insertion set failbit on `bytes`, but str() still returns the empty
  // string, so that is no error.
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace testsupport
