// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Test-only LD_PRELOAD library: fails chosen calls on the image (the file
// opened for reading and writing, other than /dev/null) and can log every
// such call.
//   FITSLIM_FAULT=<kind>:<n>[:<how>][,...]
//       the n-th call of that kind fails; kinds:
//         stat      fstat
//         statfs    fstatfs, fstatvfs
//         seek      lseek to a position
//         extent    lseek to the next data or hole
//         read      pread
//         write     write, pwrite
//         copy      copy_file_range
//         sync      fdatasync, fsync
//         truncate  ftruncate
//         close     close (the descriptor is closed all the same)
//       how: the errno, one of EIO (the default), EXDEV, ENOSYS, EOPNOTSUPP,
//       EINVAL; or "short" (copy, read): the call goes through for half the
//       length asked.
//   FITSLIM_FAULT_LOG=<file>
//       appends "<kind> <n> <position>" per call: the target of a seek, where
//       an extent search starts, the offset of a positioned read, where a
//       write or copy goes, else -1.
//   FITSLIM_STATFS=<type>:<bytes>[:<block>[:<total>]]
//       the image's file system reports that type (f_type, in hex) and that
//       many bytes available, as a flash file system would; in blocks of
//       <block> bytes (else its own), <total> bytes in all (else one block
//       more than available).
//   FITSLIM_UPPER=<type>[:<total>]
//       statfs of any path reports what FITSLIM_STATFS makes the image's
//       file system report, with this type (and that many bytes in all): an
//       overlay's upper layer.
//   FITSLIM_MOUNTINFO=<file>
//       read in place of /proc/self/mountinfo.
//   FITSLIM_STOP_OUTPUT=<n>
//       the n-th sync of the image first stops standard output's terminal
//       (XOFF, as Ctrl-S stops it): a user who stops it while the image is
//       rewritten.
// Both the plain and the 64-bit offset names are interposed.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int imageFd = -1;

const char* const kinds[] = {"stat", "statfs", "seek", "extent", "read", "write", "copy", "sync", "truncate", "close"};
enum Kind { onStat, onStatfs, onSeek, onExtent, onRead, onWrite, onCopy, onSync, onTruncate, onClose, kindCount };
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
    static auto openFile = real<int (*)(const char*, int, ...)>("open64");
    static auto closeFile = real<int (*)(int)>("close");
    static auto writeFile = real<ssize_t (*)(int, const void*, size_t)>("write");
    const int fd = openFile(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0 && length > 0) {
      if (writeFile(fd, line, static_cast<size_t>(length)) < 0) {}
      closeFile(fd);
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

int noteImage(int fd, const char* path, int flags) {
  if (fd >= 0 && (flags & O_ACCMODE) == O_RDWR && std::strcmp(path, "/dev/null") != 0) imageFd = fd;
  return fd;
}

mode_t modeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// What FITSLIM_STATFS makes the image's file system report; `typeSetting`
// names another type.
template <typename Status>
void pretend(Status* status, const char* typeSetting = nullptr) {
  const char* setting = std::getenv("FITSLIM_STATFS");
  if (!setting) return;
  char* rest = nullptr;
  unsigned long long type = std::strtoull(setting, &rest, 16);
  if (*rest != ':') return;
  const unsigned long long bytes = std::strtoull(rest + 1, &rest, 10);
  unsigned long long block = status->f_frsize > 0 ? static_cast<unsigned long long>(status->f_frsize)
                                                  : static_cast<unsigned long long>(status->f_bsize);
  if (*rest == ':') block = std::strtoull(rest + 1, &rest, 10);
  const unsigned long long available = block ? bytes / block : 0;
  unsigned long long total = available + 1;
  if (*rest == ':') total = block ? std::strtoull(rest + 1, &rest, 10) / block : 0;
  if (typeSetting) {
    type = std::strtoull(typeSetting, &rest, 16);
    if (*rest == ':') total = block ? std::strtoull(rest + 1, &rest, 10) / block : 0;
  }
  status->f_type = static_cast<decltype(status->f_type)>(type);
  status->f_bsize = static_cast<decltype(status->f_bsize)>(block);
  status->f_frsize = static_cast<decltype(status->f_frsize)>(block);
  status->f_bavail = static_cast<decltype(status->f_bavail)>(available);
  status->f_blocks = static_cast<decltype(status->f_blocks)>(total);
}

const char* mountTable(const char* path) {
  const char* substitute = std::getenv("FITSLIM_MOUNTINFO");
  return substitute && std::strcmp(path, "/proc/self/mountinfo") == 0 ? substitute : path;
}

Kind seekKind(int whence) { return whence == SEEK_DATA || whence == SEEK_HOLE ? onExtent : onSeek; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static auto next = real<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return noteImage(next(mountTable(path), flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
  static auto next = real<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  return noteImage(next(mountTable(path), flags, mode), path, flags);
}

// What a fortified build calls for an open without a mode.
int __open_2(const char* path, int flags) {
  static auto next = real<int (*)(const char*, int)>("__open_2");
  return noteImage(next(mountTable(path), flags), path, flags);
}

int __open64_2(const char* path, int flags) {
  static auto next = real<int (*)(const char*, int)>("__open64_2");
  return noteImage(next(mountTable(path), flags), path, flags);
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

int fstatfs(int fd, struct statfs* status) {
  static auto next = real<int (*)(int, struct statfs*)>("fstatfs");
  if (!isImage(fd)) return next(fd, status);
  if (failHere(onStatfs, -1)) return -1;
  const int result = next(fd, status);
  if (result == 0) pretend(status);
  return result;
}

int fstatfs64(int fd, struct statfs64* status) {
  static auto next = real<int (*)(int, struct statfs64*)>("fstatfs64");
  if (!isImage(fd)) return next(fd, status);
  if (failHere(onStatfs, -1)) return -1;
  const int result = next(fd, status);
  if (result == 0) pretend(status);
  return result;
}

int statfs(const char* path, struct statfs* status) {
  static auto next = real<int (*)(const char*, struct statfs*)>("statfs");
  const int result = next(path, status);
  if (result == 0 && std::getenv("FITSLIM_UPPER")) pretend(status, std::getenv("FITSLIM_UPPER"));
  return result;
}

int statfs64(const char* path, struct statfs64* status) {
  static auto next = real<int (*)(const char*, struct statfs64*)>("statfs64");
  const int result = next(path, status);
  if (result == 0 && std::getenv("FITSLIM_UPPER")) pretend(status, std::getenv("FITSLIM_UPPER"));
  return result;
}

int fstatvfs(int fd, struct statvfs* status) {
  static auto next = real<int (*)(int, struct statvfs*)>("fstatvfs");
  if (isImage(fd) && failHere(onStatfs, -1)) return -1;
  return next(fd, status);
}

int fstatvfs64(int fd, struct statvfs64* status) {
  static auto next = real<int (*)(int, struct statvfs64*)>("fstatvfs64");
  if (isImage(fd) && failHere(onStatfs, -1)) return -1;
  return next(fd, status);
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto next = real<off_t (*)(int, off_t, int)>("lseek");
  if (isImage(fd) && failHere(seekKind(whence), static_cast<long long>(offset))) return -1;
  return next(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto next = real<off64_t (*)(int, off64_t, int)>("lseek64");
  if (isImage(fd) && failHere(seekKind(whence), static_cast<long long>(offset))) return -1;
  return next(fd, offset, whence);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (isImage(fd)) {
    switch (faultHere(onRead, static_cast<long long>(offset))) {
      case Fault::fail: return -1;
      case Fault::shorten: count /= 2; break;
      case Fault::none: break;
    }
  }
  return next(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  static auto next = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (isImage(fd)) {
    switch (faultHere(onRead, static_cast<long long>(offset))) {
      case Fault::fail: return -1;
      case Fault::shorten: count /= 2; break;
      case Fault::none: break;
    }
  }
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

// FITSLIM_STOP_OUTPUT: stops the terminal at the n-th sync of the image.
static void stopOutputAtSync() {
  static int syncs = 0;
  const char* at = std::getenv("FITSLIM_STOP_OUTPUT");
  if (at && ++syncs == std::atoi(at)) tcflow(STDOUT_FILENO, TCOOFF);
}

int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  if (isImage(fd)) stopOutputAtSync();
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

// The descriptor is always really closed: a failed close must not leak it.
int close(int fd) {
  static auto next = real<int (*)(int)>("close");
  if (!isImage(fd)) return next(fd);
  const bool fail = failHere(onClose, -1);
  imageFd = -1;
  const int result = next(fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return result;
}

}  // extern "C"
