// bench_vterm_parse FILE: libvterm reads FILE into an 80 x 25 screen, 4 KiB
// at a time as a terminal reads its pty, and prints the CPU seconds that
// took (the reading of the file included, as the door's time includes it).
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vterm.h>

namespace {

void DropReply(const char *, size_t, void *) {}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  VTerm *vt = vterm_new(25, 80);
  // The bytes as they are: a code page 437 file is no UTF-8.
  vterm_set_utf8(vt, 0);
  vterm_output_set_callback(vt, DropReply, nullptr);
  VTermScreen *screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);

  auto cpu = [] {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  double t0 = cpu();
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  char buf[4096];
  long total = 0;
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    vterm_input_write(vt, buf, static_cast<size_t>(n));
    total += n;
  }
  close(fd);
  double s = cpu() - t0;
  // A cell read back, so that nothing of the parse can be left out.
  VTermScreenCell cell;
  vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
  std::printf("%.9f %ld %u\n", s, total, cell.chars[0]);
  vterm_free(vt);
  return 0;
}
