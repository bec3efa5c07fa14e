// Figure 5: FindUser over a USERS.DAT of 20 000 records (31 MB), the caller
// in the last record, against cat's loop over the same file in the same
// process: read() 128 KiB at a time into one buffer until the end, every
// byte copied into user space and nothing else done with it. Both read
// from the page cache: the first search of each size warms it.
//
// Not cat itself: its output on /dev/null is thrown away without a look,
// and its start and end (about 1 ms, swinging by a few hundred us) had to
// be subtracted from a total of about 2 ms, which left a reference that
// could come out at a tenth of the copy's cost.
//
// Then the search over 1 000 to 20 000 records: its time per record must
// stay flat, or the search is worse than linear.
#include "bench/bench.h"

#include "records/userfile.h"

using namespace bench;

namespace {

constexpr int Runs = 15;
constexpr int Sizes[] = {1000, 2000, 5000, 10000, 20000};
constexpr int Largest = 20000;
constexpr double CatTarget = 2.0;
constexpr double GrowthTarget = 1.5;

std::string UsersPath(const std::string &dir) {
  return dir + "/DATA/USERS.DAT";
}

// Seconds of one search; the program ends when it finds the wrong record.
double FindSeconds(const std::string &dir, int expected) {
  std::string path = UsersPath(dir);
  auto t0 = Clock::now();
  int n = vp::FindUserRecord(path, "JOHN SMITH");
  double s = SecondsSince(t0);
  if (n != expected) {
    std::fprintf(stderr, "FindUser found record %d in %s, not %d\n", n, path.c_str(), expected);
    std::exit(1);
  }
  return s;
}

// Seconds of reading the whole file as cat does; the program ends when it
// could not read it all.
double ReadSeconds(const std::string &path, long bytes, std::size_t block = 128 * 1024) {
  static char buf[128 * 1024];
  block = std::min(block, sizeof buf);
  auto t0 = Clock::now();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  long total = 0;
  for (ssize_t n; fd >= 0 && (n = read(fd, buf, block)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    total += n;
  }
  if (fd >= 0) close(fd);
  double s = SecondsSince(t0);
  if (total != bytes) {
    std::fprintf(stderr, "read %ld of the %ld bytes of %s\n", total, bytes, path.c_str());
    std::exit(1);
  }
  return s;
}

std::string SizeDir(const std::string &root, int size) {
  return root + Format("/%d", size);
}

} // namespace

int main() {
  std::string root = vpt::TempDir("bench-finduser");
  for (int size : Sizes)
    WriteManyUsers(SizeDir(root, size), size);
  std::string big = SizeDir(root, Largest);
  long bytes = static_cast<long>(std::filesystem::file_size(UsersPath(big)));
  FindSeconds(big, Largest);
  ReadSeconds(UsersPath(big), bytes);
  // FindUser reads 32 records a call: the same reads alone show how much
  // of its time is the search and how much the smaller block.
  constexpr std::size_t FindBlock = 32 * 1567;
  std::vector<double> find, read, readFindBlock;
  for (int i = 0; i < Runs; ++i) {
    find.push_back(FindSeconds(big, Largest));
    read.push_back(ReadSeconds(UsersPath(big), bytes));
    readFindBlock.push_back(ReadSeconds(UsersPath(big), bytes, FindBlock));
  }
  double door = Median(find), base = Median(read);
  Note(Format("USERS.DAT of %d records after record 0: %ld bytes", Largest, bytes));
  Note("FindUser:                " + Samples(find));
  Note("read 128 KiB at a time:  " + Samples(read));
  Note("read 32 records a time: " + Samples(readFindBlock));
  Note(Format("FindUser: %.0f MB/s, reading: %.0f MB/s, 32 records a time: %.0f MB/s",
              bytes / door / 1e6, bytes / base / 1e6, bytes / Median(readFindBlock) / 1e6));
  Row("5 FindUser, 20 000 records", Time(door), Time(base) + " cat's reads",
      Format("%.2fx", door / base), Format("<= %.2fx", CatTarget), door / base <= CatTarget);

  // Sizes interleaved run by run, so that a busy moment hits them all.
  std::vector<std::vector<double>> perSize(std::size(Sizes));
  for (int size : Sizes)
    FindSeconds(SizeDir(root, size), size);
  for (int i = 0; i < Runs; ++i)
    for (std::size_t k = 0; k < std::size(Sizes); ++k)
      perSize[k].push_back(FindSeconds(SizeDir(root, Sizes[k]), Sizes[k]));
  std::vector<double> perRecord;
  for (std::size_t k = 0; k < std::size(Sizes); ++k) {
    perRecord.push_back(Median(perSize[k]) / Sizes[k]);
    Note(Format("%6d records: %s, %s/record", Sizes[k], Time(Median(perSize[k])).c_str(),
                Time(perRecord.back()).c_str()));
  }
  double growth = perRecord.back() / perRecord.front();
  Row("5 FindUser growth 1 000 -> 20 000", Time(perRecord.back()) + "/rec",
      Time(perRecord.front()) + "/rec", Format("%.2fx", growth),
      Format("<= %.2fx (linear)", GrowthTarget), growth <= GrowthTarget);
  RemoveDir(root);
  return 0;
}
