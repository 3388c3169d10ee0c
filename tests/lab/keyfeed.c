// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// keyfeed: a keyboard made with uinput, pressing keys as its arguments say.
// The lab runs it inside the VM, so the kernel's evdev makes the records that
// holdreboot reads.
//
//   keyfeed [wait-open] [down CODE] [up CODE] [sleep MS] ...
//
// It prints the name of its event node ("event0"), then works through the
// words in order: "wait-open" waits until another process has that node open
// (so no press is sent before the watcher reads), "down"/"up" send a key
// record followed by a SYN_REPORT, "sleep" waits. The keys are the watcher's
// four and Enter, a key it ignores. On exit the device is destroyed, as when
// a keyboard is pulled.
// Status: 0 done, 2 bad arguments, 3 uinput failed, 4 nobody opened the node.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const int keys[] = {KEY_F1, KEY_LEFT, KEY_RIGHT, KEY_RECORD, KEY_ENTER};

static void sleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

static int emit(int fd, int type, int code, int value) {
  struct input_event event;
  memset(&event, 0, sizeof event);
  event.type = (unsigned short)type;
  event.code = (unsigned short)code;
  event.value = value;
  return write(fd, &event, sizeof event) == (ssize_t)sizeof event ? 0 : -1;
}

// The evdev node that the kernel made for our device: its name ("event0").
static int findEventNode(int fd, char* name, size_t nameSize) {
  char sysname[64];
  if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname), sysname) < 0) return -1;
  char dirPath[160];
  snprintf(dirPath, sizeof dirPath, "/sys/devices/virtual/input/%s", sysname);
  DIR* dir = opendir(dirPath);
  if (!dir) return -1;
  int found = -1;
  for (struct dirent* entry; found != 0 && (entry = readdir(dir)) != NULL;) {
    if (strncmp(entry->d_name, "event", 5) != 0) continue;
    snprintf(name, nameSize, "%s", entry->d_name);
    found = 0;
  }
  closedir(dir);
  return found;
}

// Whether any other process holds a descriptor on the node as it is now: a
// descriptor left over from an earlier keyboard has the same device number
// but a node that is gone.
static int openedByOthers(const char* nodeName) {
  char nodePath[300];
  struct stat node;
  snprintf(nodePath, sizeof nodePath, "/dev/input/%s", nodeName);
  if (stat(nodePath, &node) != 0) return 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const long self = (long)getpid();
  int opened = 0;
  for (struct dirent* task; !opened && (task = readdir(proc)) != NULL;) {
    char* end = NULL;
    const long pid = strtol(task->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    char fdDir[64];
    snprintf(fdDir, sizeof fdDir, "/proc/%ld/fd", pid);
    DIR* fds = opendir(fdDir);
    if (!fds) continue;
    for (struct dirent* entry; !opened && (entry = readdir(fds)) != NULL;) {
      char path[400];
      struct stat status;
      snprintf(path, sizeof path, "%s/%s", fdDir, entry->d_name);
      if (stat(path, &status) == 0 && status.st_dev == node.st_dev && status.st_ino == node.st_ino)
        opened = 1;
    }
    closedir(fds);
  }
  closedir(proc);
  return opened;
}

int main(int argc, char** argv) {
  const int fd = open("/dev/uinput", O_WRONLY);
  if (fd < 0) {
    perror("keyfeed: /dev/uinput");
    return 3;
  }
  int failed = ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0;
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
    failed |= ioctl(fd, UI_SET_KEYBIT, keys[i]) < 0;
  struct uinput_setup setup;
  memset(&setup, 0, sizeof setup);
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x1;
  setup.id.product = 0x1;
  snprintf(setup.name, sizeof setup.name, "lab keys");
  failed |= ioctl(fd, UI_DEV_SETUP, &setup) < 0;
  failed |= ioctl(fd, UI_DEV_CREATE) < 0;
  char nodeName[256] = "";
  if (failed || findEventNode(fd, nodeName, sizeof nodeName) != 0) {
    perror("keyfeed: creating the device");
    return 3;
  }
  printf("%s\n", nodeName);
  fflush(stdout);

  int status = 0;
  for (int i = 1; i < argc && status == 0; ++i) {
    const char* word = argv[i];
    const char* number = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(word, "wait-open") == 0) {
      int waited = 0;
      while (!openedByOthers(nodeName) && waited < 10000) {
        sleepMs(50);
        waited += 50;
      }
      if (!openedByOthers(nodeName)) status = 4;
    } else if (number && (strcmp(word, "down") == 0 || strcmp(word, "up") == 0)) {
      const int value = strcmp(word, "down") == 0;
      if (emit(fd, EV_KEY, atoi(number), value) != 0 || emit(fd, EV_SYN, SYN_REPORT, 0) != 0)
        status = 3;
      ++i;
    } else if (number && strcmp(word, "sleep") == 0) {
      sleepMs(atol(number));
      ++i;
    } else {
      fprintf(stderr, "keyfeed: unknown word '%s'\n", word);
      status = 2;
    }
  }
  ioctl(fd, UI_DEV_DESTROY);
  close(fd);
  return status;
}
