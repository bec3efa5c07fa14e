// Figure 5: FindUser over a USERS.DAT of 20 000 records (31 MB), the caller
// in the last record, in this process, against `cat USERS.DAT > /dev/null`
// of the same file less cat of an empty file (its start and end). Both read
// the file from the page cache: the first search of each size warms it.
//
// Then the search over 1 000 to 20 000 records: its time per record must
// stay flat, or the search is worse than linear.
#include "bench/bench.h"

#include "records/userfile.h"

using namespace bench;

namespace {

constexpr int Runs = 7;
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
  int n = vp::FindUser(path, "JOHN SMITH");
  double s = SecondsSince(t0);
  if (n != expected) {
    std::fprintf(stderr, "FindUser found record %d in %s, not %d\n", n, path.c_str(), expected);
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
  std::string empty = root + "/empty.dat";
  vpt::WriteFile(empty, "");

  std::string big = SizeDir(root, Largest);
  FindSeconds(big, Largest);
  SpawnSeconds({"/bin/cat", UsersPath(big)});
  std::vector<double> find, cat, catEmpty;
  for (int i = 0; i < Runs; ++i) {
    find.push_back(FindSeconds(big, Largest));
    cat.push_back(SpawnSeconds({"/bin/cat", UsersPath(big)}));
    catEmpty.push_back(SpawnSeconds({"/bin/cat", empty}));
  }
  double door = Median(find), base = Median(cat) - Median(catEmpty);
  long bytes = static_cast<long>(std::filesystem::file_size(UsersPath(big)));
  Note(Format("USERS.DAT of %d records after record 0: %ld bytes", Largest, bytes));
  Note("FindUser:             " + Samples(find));
  Note("cat USERS.DAT:        " + Samples(cat));
  Note("cat of an empty file: " + Samples(catEmpty));
  Note(Format("FindUser: %.0f MB/s, cat: %.0f MB/s", bytes / door / 1e6, bytes / base / 1e6));
  Row("5 FindUser, 20 000 records", Time(door), Time(base) + " cat", Format("%.2fx", door / base),
      Format("<= %.2fx", CatTarget), door / base <= CatTarget);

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
