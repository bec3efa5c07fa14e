// Preloaded into the door by line tests: makes a pseudo-terminal look like a
// serial port with modem lines and a UART that sends at a fixed pace, and
// logs, in order, every write to it and every DTR change with what the UART
// still held then. A pty has no DTR, so this is how a test sees whether the
// last words went out before the line dropped.
//
// VPT_LINE_LOG names the log (nothing is changed without it); VPT_LINE_CPS
// is the UART's pace in bytes per second (default 1000). Log records:
// "W <n>\n" followed by the n bytes written, "D <0|1> <unsent>\n".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static int LineFd = -1;
static int Dtr = 0;
static double BusyUntil = 0; // seconds, monotonic: when the UART is empty

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double Cps(void) {
  const char *v = getenv("VPT_LINE_CPS");
  double cps = v ? atof(v) : 0;
  return cps > 0 ? cps : 1000;
}

static int Unsent(void) {
  double left = BusyUntil - Now();
  return left > 0 ? (int)(left * Cps() + 0.999) : 0;
}

static ssize_t (*RealWrite)(int, const void *, size_t);
static int (*RealIoctl)(int, unsigned long, ...);

static void Resolve(void) {
  if (!RealWrite) RealWrite = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  if (!RealIoctl) RealIoctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
}

static void Log(const char *head, const void *bytes, size_t n) {
  const char *path = getenv("VPT_LINE_LOG");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  RealWrite(fd, head, strlen(head));
  if (n) RealWrite(fd, bytes, n);
  close(fd);
}

ssize_t write(int fd, const void *buf, size_t n) {
  Resolve();
  ssize_t r = RealWrite(fd, buf, n);
  if (fd == LineFd && r > 0) {
    double now = Now();
    BusyUntil = (BusyUntil > now ? BusyUntil : now) + (double)r / Cps();
    char head[32];
    snprintf(head, sizeof head, "W %zd\n", r);
    Log(head, buf, (size_t)r);
  }
  return r;
}

int ioctl(int fd, unsigned long request, ...) {
  Resolve();
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (!getenv("VPT_LINE_LOG")) return RealIoctl(fd, request, arg);
  if (request == TIOCMGET) {
    int r = RealIoctl(fd, request, arg);
    // A pty refuses modem-line requests; a hung-up one fails with EIO.
    if (r != 0 && (errno == ENOTTY || errno == EINVAL)) {
      LineFd = fd;
      *(int *)arg = TIOCM_CD | TIOCM_DSR | TIOCM_CTS | (Dtr ? TIOCM_DTR : 0);
      return 0;
    }
    return r;
  }
  if (fd == LineFd && (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET)) {
    int bits = *(int *)arg;
    if (bits & TIOCM_DTR || request == TIOCMSET) {
      Dtr = request == TIOCMBIC ? 0 : request == TIOCMBIS ? 1 : (bits & TIOCM_DTR) != 0;
      char head[48];
      snprintf(head, sizeof head, "D %d %d\n", Dtr, Unsent());
      Log(head, NULL, 0);
    }
    return 0;
  }
  if (fd == LineFd && request == TIOCOUTQ) {
    *(int *)arg = Unsent();
    return 0;
  }
  return RealIoctl(fd, request, arg);
}
