// Test helper: plays a scenario into the FIFO that stands in for the input
// device, and moves libfaketime's clock between records. A program of its own
// rather than a thread or a forked child of the test, because neither runs
// under qemu-user here.
//
//   fifo_feeder <fifo> <clock file> <actions file> <idle report file>
//
// Actions, one a line: "c <seconds>" sets the clock; "w <hex>" is one write;
// "d" waits until the program has read everything; "s" writes one byte and
// waits for it to be read (proof that the records before it are handled);
// "i" does an "s", then reports the reader's CPU ticks over one idle second.
// Afterwards the FIFO stays open, as a device would (a closed writer would
// make every read return 0), until the test kills the helper.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// libfaketime's absolute format; the file is replaced whole, so the program
// never reads half of it.
bool setClock(const std::string& path, std::time_t at) {
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S\n", &parts);
  const std::string fresh = path + ".new";
  std::FILE* file = std::fopen(fresh.c_str(), "w");
  if (!file) return false;
  const bool written = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && written && std::rename(fresh.c_str(), path.c_str()) == 0;
}

// The process other than this one that holds the FIFO open: the program, or
// the emulator or valgrind running it.
pid_t readerOf(const std::string& fifo) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (found < 0) {
    dirent* entry = readdir(proc);
    if (!entry) break;
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* fd = readdir(fds)) {
      char target[4096];
      const ssize_t n = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == fifo) found = pid;
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

// State letter and user+system CPU ticks from /proc/<pid>/stat.
bool cpuOf(pid_t pid, char& state, long& ticks) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 > text.size()) return false;
  std::istringstream fields(text.substr(paren + 2));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  if (words.size() < 13) return false;
  state = words[0][0];
  ticks = std::atol(words[11].c_str()) + std::atol(words[12].c_str());
  return true;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string fifo = argv[1], clockFile = argv[2], idleReport = argv[4];
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);  // a reader gone early gives EPIPE
  const auto deadline = Clock::now() + std::chrono::seconds(120);

  std::ifstream actions(argv[3]);
  std::string line;
  int fd = -1;
  auto drained = [&] {
    int left = 1;
    while (Clock::now() < deadline && ioctl(fd, FIONREAD, &left) == 0 && left > 0) sleepMs(1);
    return left == 0;
  };
  auto sync = [&] { return write(fd, "", 1) == 1 && drained(); };
  bool ok = true;
  while (ok && std::getline(actions, line)) {
    if (line.empty()) continue;
    if (line[0] == 'c') {
      ok = setClock(clockFile, static_cast<std::time_t>(std::atoll(line.c_str() + 2)));
      continue;
    }
    while (fd < 0 && Clock::now() < deadline) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the program opens it
      if (fd < 0) sleepMs(1);
    }
    if (fd < 0) return 1;
    fcntl(fd, F_SETFL, 0);
    switch (line[0]) {
      case 'w': {
        const std::string bytes = fromHex(line.substr(2));
        ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        break;
      }
      case 'd':
        ok = drained();
        break;
      case 's':
        ok = sync();
        break;
      case 'i': {
        ok = sync();
        const pid_t reader = readerOf(fifo);
        char state = '?';
        long before = 0, after = 0;
        sleepMs(100);
        if (ok && reader > 0 && cpuOf(reader, state, before)) {
          sleepMs(1000);
          if (cpuOf(reader, state, after)) {
            std::ofstream report(idleReport);
            report << after - before << ' ' << state << '\n';
          }
        }
        break;
      }
      default:
        return 2;
    }
  }
  while (Clock::now() < deadline) sleepMs(50);
  return ok ? 0 : 1;
}
