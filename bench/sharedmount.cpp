// What a lock and a redeem cost on a GlusterFS mount against the local
// disk, side by side in one run. Runs inside tests/glusterfs/withvolume.sh,
// which gives the mount (VERIPORT_GLUSTER_MOUNTS) and a directory on the
// local disk (VERIPORT_GLUSTER_LOCAL):
//   bash tests/glusterfs/withvolume.sh build-bench/bin/bench_sharedmount
//
// A lock is one exclusive lock of a record and its release. A redeem is the
// door's own, of the first and of the last code of a file of 1 000 codes,
// the file put back between runs; beside it the way it went before (each
// record locked, read and released in turn) over the same file, as the
// reference the redeem is measured against.
#include "bench/bench.h"

#include "door/upgrades.h"
#include "platform/files/files.h"
#include "records/records.h"

using namespace bench;

namespace {

constexpr int LockRuns = 2000, RedeemRuns = 15, Codes = 1000;

std::string CodeName(int i) {
  return Format("CODE%06d", i);
}

double LockSeconds(const std::string &path) {
  vp::dos::RecordFile f;
  if (!vp::dos::OpenRecords(f, path, vp::CodeRecordSize, vp::dos::Access::ReadWrite)) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<double> runs;
  for (int i = 0; i < LockRuns; ++i) {
    auto t0 = Clock::now();
    vp::dos::LockRecord(f, i % Codes, vp::dos::Lock::Exclusive);
    vp::dos::UnlockRecord(f, i % Codes);
    runs.push_back(SecondsSince(t0));
  }
  vp::dos::CloseRecords(f);
  return Median(runs);
}

// Each record locked, read and released until the code is found: the
// redeem as it was.
bool RecordByRecord(const std::string &path, const std::string &code) {
  vp::dos::RecordFile f;
  if (!vp::dos::OpenRecords(f, path, vp::CodeRecordSize, vp::dos::Access::ReadWrite)) return false;
  bool found = false;
  long count = vp::dos::RecordCount(f);
  for (long n = 0; n < count && !found; ++n) {
    vp::dos::LockRecord(f, n, vp::dos::Lock::Exclusive);
    vp::CodeRecord rec;
    vp::dos::ReadRecord(f, n, rec.Bytes, vp::dos::Lock::None);
    if (!vp::code::Used(rec) && vp::code::Code(rec) == code) {
      vp::code::SetUsed(rec, true);
      vp::dos::WriteRecord(f, n, rec.Bytes, vp::dos::Lock::None);
      found = true;
    }
    vp::dos::UnlockRecord(f, n);
  }
  vp::dos::CloseRecords(f);
  return found;
}

double RedeemSeconds(const std::string &path, const std::string &fresh, const std::string &code,
                     bool (*redeem)(const std::string &, const std::string &)) {
  std::vector<double> runs;
  for (int i = 0; i < RedeemRuns; ++i) {
    vpt::WriteFile(path, fresh);
    auto t0 = Clock::now();
    bool ok = redeem(path, code);
    runs.push_back(SecondsSince(t0));
    if (!ok) {
      std::fprintf(stderr, "the code %s was not redeemed in %s\n", code.c_str(), path.c_str());
      std::exit(1);
    }
  }
  return Median(runs);
}

bool DoorRedeem(const std::string &path, const std::string &code) {
  return vp::RedeemCode(path, code);
}

} // namespace

int main() {
  const char *mounts = std::getenv("VERIPORT_GLUSTER_MOUNTS");
  const char *local = std::getenv("VERIPORT_GLUSTER_LOCAL");
  if (!mounts || !local) {
    std::fprintf(stderr, "run through tests/glusterfs/withvolume.sh, which mounts the volume\n");
    return 1;
  }
  std::string shared(mounts);
  shared = shared.substr(0, shared.find(':'));
  const char *config = std::getenv("VERIPORT_GLUSTER_CONFIG");
  std::printf("GlusterFS settings: %s\n", config ? config : "?");

  std::string fresh;
  for (int i = 0; i < Codes; ++i)
    fresh += vpt::CodeImage(CodeName(i), false);
  struct Place {
    const char *Name;
    std::string Path;
  } places[] = {{"local disk", std::string(local) + "/10CODES.DAT"},
                {"GlusterFS", shared + "/10CODES.DAT"}};

  double lock[2], first[2], last[2], before[2];
  for (int p = 0; p < 2; ++p) {
    vpt::WriteFile(places[p].Path, fresh);
    lock[p] = LockSeconds(places[p].Path);
    first[p] = RedeemSeconds(places[p].Path, fresh, CodeName(0), DoorRedeem);
    last[p] = RedeemSeconds(places[p].Path, fresh, CodeName(Codes - 1), DoorRedeem);
    before[p] = RedeemSeconds(places[p].Path, fresh, CodeName(Codes - 1), RecordByRecord);
  }
  std::printf("%-44s %12s %12s %8s\n", "median of each", "local disk", "GlusterFS", "ratio");
  auto line = [](const char *what, const double v[2]) {
    std::printf("%-44s %12s %12s %7.0fx\n", what, Time(v[0]).c_str(), Time(v[1]).c_str(),
                v[1] / v[0]);
  };
  line("lock and release of one record", lock);
  line("redeem, the first of 1000 codes", first);
  line("redeem, the last of 1000 codes", last);
  line("the same, each record locked in turn", before);
  Row("redeem of the last of 1000 codes on GlusterFS", Time(last[1]), Time(before[1]),
      Format("%.2f", last[1] / before[1]), "< 0.5 of record by record", last[1] < before[1] / 2);
  return 0;
}
