// Test-only LD_PRELOAD library: fails one chosen stdio or file call on the
// image (the stream opened "rb+") and can log every such call.
//   FITSLIM_FAULT=<kind>:<n>  the n-th call of that kind fails with EIO;
//                             kinds: stat seek read write flush sync truncate
//                             close
//   FITSLIM_FAULT_LOG=<file>  appends "<kind> <n> <position>" per call: the
//                             target of a seek, else the stream position
// Both the plain and the 64-bit offset names are interposed.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE* image = nullptr;
int imageFd = -1;

const char* const kinds[] = {"stat", "seek", "read", "write", "flush", "sync", "truncate", "close"};
enum Kind { onStat, onSeek, onRead, onWrite, onFlush, onSync, onTruncate, onClose, kindCount };
long counts[kindCount];

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long long streamPosition(FILE* stream) {
  static auto position = real<off64_t (*)(FILE*)>("ftello64");
  return stream ? static_cast<long long>(position(stream)) : -1;
}

// Counts the call, logs it, and tells whether it is the one to fail.
bool failHere(Kind kind, long long position) {
  const long n = ++counts[kind];
  if (const char* logPath = std::getenv("FITSLIM_FAULT_LOG")) {
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%s %ld %lld\n", kinds[kind], n, position);
    const int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0 && length > 0) {
      if (::write(fd, line, static_cast<size_t>(length)) < 0) {}
      ::close(fd);
    }
  }
  const char* fault = std::getenv("FITSLIM_FAULT");
  if (!fault) return false;
  const size_t nameLength = std::strlen(kinds[kind]);
  if (std::strncmp(fault, kinds[kind], nameLength) != 0 || fault[nameLength] != ':') return false;
  if (std::atol(fault + nameLength + 1) != n) return false;
  errno = EIO;
  return true;
}

FILE* noteImage(FILE* stream, const char* mode) {
  if (stream && std::strcmp(mode, "rb+") == 0) {
    image = stream;
    imageFd = fileno(stream);
  }
  return stream;
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  static auto next = real<FILE* (*)(const char*, const char*)>("fopen");
  return noteImage(next(path, mode), mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static auto next = real<FILE* (*)(const char*, const char*)>("fopen64");
  return noteImage(next(path, mode), mode);
}

int fstat(int fd, struct stat* status) {
  static auto next = real<int (*)(int, struct stat*)>("fstat");
  if (fd == imageFd && fd >= 0 && failHere(onStat, -1)) return -1;
  return next(fd, status);
}

int fstat64(int fd, struct stat64* status) {
  static auto next = real<int (*)(int, struct stat64*)>("fstat64");
  if (fd == imageFd && fd >= 0 && failHere(onStat, -1)) return -1;
  return next(fd, status);
}

int fseeko(FILE* stream, off_t offset, int whence) {
  static auto next = real<int (*)(FILE*, off_t, int)>("fseeko");
  if (stream == image && failHere(onSeek, static_cast<long long>(offset))) return -1;
  return next(stream, offset, whence);
}

int fseeko64(FILE* stream, off64_t offset, int whence) {
  static auto next = real<int (*)(FILE*, off64_t, int)>("fseeko64");
  if (stream == image && failHere(onSeek, static_cast<long long>(offset))) return -1;
  return next(stream, offset, whence);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  static auto next = real<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
  if (stream == image && failHere(onRead, streamPosition(stream))) return 0;
  return next(buffer, size, count, stream);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  static auto next = real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (stream == image && failHere(onWrite, streamPosition(stream))) return 0;
  return next(buffer, size, count, stream);
}

int fflush(FILE* stream) {
  static auto next = real<int (*)(FILE*)>("fflush");
  if (stream == image && stream && failHere(onFlush, streamPosition(stream))) return EOF;
  return next(stream);
}

int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  if (fd == imageFd && fd >= 0 && failHere(onSync, -1)) return -1;
  return next(fd);
}

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  if (fd == imageFd && fd >= 0 && failHere(onSync, -1)) return -1;
  return next(fd);
}

int ftruncate(int fd, off_t length) {
  static auto next = real<int (*)(int, off_t)>("ftruncate");
  if (fd == imageFd && fd >= 0 && failHere(onTruncate, static_cast<long long>(length))) return -1;
  return next(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static auto next = real<int (*)(int, off64_t)>("ftruncate64");
  if (fd == imageFd && fd >= 0 && failHere(onTruncate, static_cast<long long>(length))) return -1;
  return next(fd, length);
}

// The stream is always really closed: a failed close must not leak it.
int fclose(FILE* stream) {
  static auto next = real<int (*)(FILE*)>("fclose");
  if (stream != image || !stream) return next(stream);
  const bool fail = failHere(onClose, streamPosition(stream));
  image = nullptr;
  imageFd = -1;
  const int result = next(stream);
  if (fail) {
    errno = EIO;
    return EOF;
  }
  return result;
}

}  // extern "C"
