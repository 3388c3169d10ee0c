// Stand-ins for what the watcher reaches outside itself in-process: the
// output streams, the clock and the reboot script.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

// A file stream whose contents a test can read back.
struct Capture {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    std::fclose(stream);
    std::free(buffer);
  }
  std::string text() {
    std::fflush(stream);
    return std::string(buffer, size);
  }
};

struct FakeSystem {
  std::time_t now = 0;
  int clockReads = 0;
  std::vector<int> rebootResults;  // one per attempt; 0 once they run out
  int reboots = 0;
};

inline std::time_t fakeClock(void* context) {
  auto* system = static_cast<FakeSystem*>(context);
  ++system->clockReads;
  return system->now;
}

inline int fakeReboot(void* context) {
  auto* system = static_cast<FakeSystem*>(context);
  const auto attempt = static_cast<std::size_t>(system->reboots++);
  return attempt < system->rebootResults.size() ? system->rebootResults[attempt] : 0;
}
