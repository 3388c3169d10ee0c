// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Test-only LD_PRELOAD library: fails chosen calls on the image (the stream
// opened "rb+" and its descriptor) and can log every such call.
//   FITSLIM_FAULT=<kind>:<n>[:<how>][,...]
//       the n-th call of that kind fails; kinds:
//         stat      fstat
//         seek      fseeko, lseek
//         read      fread, pread
//         write     write, pwrite
//         copy      copy_file_range
//         sync      fdatasync, fsync
//         truncate  ftruncate
//         close     fclose (the stream is closed all the same)
//       how: the errno, one of EIO (the default), EXDEV, ENOSYS, EOPNOTSUPP,
//       EINVAL; or "short": the call goes through for half the length asked.
//   FITSLIM_FAULT_LOG=<file>
//       appends "<kind> <n> <position>" per call: the target of a seek, the
//       offset of a positioned read, where a write or copy goes, else -1.
// Both the plain and the 64-bit offset names are interposed.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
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

const char* const kinds[] = {"stat", "seek", "read", "write", "copy", "sync", "truncate", "close"};
enum Kind { onStat, onSeek, onRead, onWrite, onCopy, onSync, onTruncate, onClose, kindCount };
long counts[kindCount];

struct ErrnoName {
  const char* name;
  int value;
};
const ErrnoName errnoNames[] = {
    {"EIO", EIO}, {"EXDEV", EXDEV}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EINVAL", EINVAL}};

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long long streamPosition(FILE* stream) {
  static auto position = real<off64_t (*)(FILE*)>("ftello64");
  return stream ? static_cast<long long>(position(stream)) : -1;
}

long long descriptorPosition(int fd) {
  static auto next = real<off64_t (*)(int, off64_t, int)>("lseek64");
  return static_cast<long long>(next(fd, 0, SEEK_CUR));
}

bool isImage(int fd) { return fd >= 0 && fd == imageFd; }

enum class Fault { none, fail, shorten };

// Counts the call, logs it, and tells whether and how it is to fail; a failure
// has errno set.
Fault faultHere(Kind kind, long long position) {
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
  const char* faults = std::getenv("FITSLIM_FAULT");
  for (const char* at = faults; at && *at; at = std::strchr(at, ',') ? std::strchr(at, ',') + 1 : "") {
    const size_t nameLength = std::strlen(kinds[kind]);
    if (std::strncmp(at, kinds[kind], nameLength) != 0 || at[nameLength] != ':') continue;
    char* rest = nullptr;
    if (std::strtol(at + nameLength + 1, &rest, 10) != n) continue;
    if (*rest != ':') {
      errno = EIO;
      return Fault::fail;
    }
    const char* how = rest + 1;
    const size_t howLength = std::strcspn(how, ",");
    if (howLength == 5 && std::strncmp(how, "short", 5) == 0) return Fault::shorten;
    errno = EIO;
    for (const ErrnoName& e : errnoNames)
      if (std::strlen(e.name) == howLength && std::strncmp(how, e.name, howLength) == 0) errno = e.value;
    return Fault::fail;
  }
  return Fault::none;
}

bool failHere(Kind kind, long long position) { return faultHere(kind, position) == Fault::fail; }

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
  if (isImage(fd) && failHere(onStat, -1)) return -1;
  return next(fd, status);
}

int fstat64(int fd, struct stat64* status) {
  static auto next = real<int (*)(int, struct stat64*)>("fstat64");
  if (isImage(fd) && failHere(onStat, -1)) return -1;
  return next(fd, status);
}

// What a 32-bit program built with 64-bit time calls instead.
int __fstat64_time64(int fd, void* status) {
  static auto next = real<int (*)(int, void*)>("__fstat64_time64");
  if (isImage(fd) && failHere(onStat, -1)) return -1;
  return next(fd, status);
}

int fseeko(FILE* stream, off_t offset, int whence) {
  static auto next = real<int (*)(FILE*, off_t, int)>("fseeko");
  if (stream && stream == image && failHere(onSeek, static_cast<long long>(offset))) return -1;
  return next(stream, offset, whence);
}

int fseeko64(FILE* stream, off64_t offset, int whence) {
  static auto next = real<int (*)(FILE*, off64_t, int)>("fseeko64");
  if (stream && stream == image && failHere(onSeek, static_cast<long long>(offset))) return -1;
  return next(stream, offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto next = real<off_t (*)(int, off_t, int)>("lseek");
  if (isImage(fd) && failHere(onSeek, static_cast<long long>(offset))) return -1;
  return next(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto next = real<off64_t (*)(int, off64_t, int)>("lseek64");
  if (isImage(fd) && failHere(onSeek, static_cast<long long>(offset))) return -1;
  return next(fd, offset, whence);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  static auto next = real<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
  if (stream && stream == image && failHere(onRead, streamPosition(stream))) return 0;
  return next(buffer, size, count, stream);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (isImage(fd) && failHere(onRead, static_cast<long long>(offset))) return -1;
  return next(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  static auto next = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (isImage(fd) && failHere(onRead, static_cast<long long>(offset))) return -1;
  return next(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (isImage(fd) && failHere(onWrite, descriptorPosition(fd))) return -1;
  return next(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (isImage(fd) && failHere(onWrite, static_cast<long long>(offset))) return -1;
  return next(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  static auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (isImage(fd) && failHere(onWrite, static_cast<long long>(offset))) return -1;
  return next(fd, buffer, count, offset);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count,
                        unsigned flags) {
  static auto next = real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  if (isImage(out)) {
    switch (faultHere(onCopy, outOffset ? static_cast<long long>(*outOffset) : descriptorPosition(out))) {
      case Fault::fail: return -1;
      case Fault::shorten: count /= 2; break;
      case Fault::none: break;
    }
  }
  return next(in, inOffset, out, outOffset, count, flags);
}

int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  if (isImage(fd) && failHere(onSync, -1)) return -1;
  return next(fd);
}

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  if (isImage(fd) && failHere(onSync, -1)) return -1;
  return next(fd);
}

int ftruncate(int fd, off_t length) {
  static auto next = real<int (*)(int, off_t)>("ftruncate");
  if (isImage(fd) && failHere(onTruncate, static_cast<long long>(length))) return -1;
  return next(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static auto next = real<int (*)(int, off64_t)>("ftruncate64");
  if (isImage(fd) && failHere(onTruncate, static_cast<long long>(length))) return -1;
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
