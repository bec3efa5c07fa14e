// What holds up a door that wants one USERS.DAT record while NAMESYNC
// converts the file, on the local disk and on a GlusterFS mount:
//   bash scripts/bench.sh namesynclock         (the local disk)
//   bash tests/glusterfs/withvolume.sh build-bench/bin/bench_namesynclock
// Inside withvolume.sh NAMESYNC works on one mount and the door on the
// other, two machines sharing one BBS tree; the local disk runs beside it.
//
// NAMESYNC takes a chunk of records under one exclusive lock for one read
// and one write of them. The reference is one record's lock, read, write
// and unlock: what NAMESYNC did for every record before, and what a door
// does for its own. Two figures for each place:
//  - NAMESYNC's own operations on a chunk, from the lock granted to its
//    release, against the whole of one record's lock, read, write and
//    unlock, turn about, median of many;
//  - the program itself seen from the door's node: a thread asks again and
//    again whether its record is free (F_OFD_GETLK, which takes nothing and
//    so holds nothing up), and times each stretch the record is held. The
//    reference is the same look at the conversion done record by record.
#include "bench/bench.h"

#include "platform/files/files.h"
#include "records/records.h"
#include "tools/namesync/namesync.h"

using namespace bench;

namespace {

constexpr long UserSize = vp::UserRecordSize;
constexpr long Chunk = vp::tools::NamesyncChunkRecords;

struct Site {
  std::string Name;
  std::string Dir;     // the BBS, where NAMESYNC runs
  std::string DoorDir; // the same BBS as the door's node sees it
  int Users;           // records of USERS.DAT
  int CycleRuns;       // chunks and records timed
  int LookRuns;        // conversions looked at
};

void Fail(const std::string &what) {
  std::fprintf(stderr, "bench_namesynclock: %s\n", what.c_str());
  std::exit(1);
}

void Open(vp::dos::RecordFile &f, const std::string &path) {
  if (!vp::dos::OpenRecords(f, path, UserSize, vp::dos::Access::ReadWrite))
    Fail("cannot open " + path);
}

// One record's lock, read, write and unlock, as the door writes its
// caller's record; and NAMESYNC's chunk from the lock granted to its
// release. Both at the same place, which comes first by turns; every
// record keeps its bytes.
void Cycles(const Site &p, std::vector<double> &record, std::vector<double> &chunk) {
  vp::dos::RecordFile f;
  Open(f, p.Dir + "/DATA/USERS.DAT");
  static vp::UserRecord rec, old, block[Chunk];
  static std::uint8_t names[Chunk][37];
  auto oneRecord = [&](long n) {
    auto t0 = Clock::now();
    vp::dos::LockRecord(f, n, vp::dos::Lock::Exclusive);
    vp::dos::ReadRecord(f, n, old.Bytes, vp::dos::Lock::None);
    rec = old;
    vp::dos::RewriteRecord(f, n, rec.Bytes, old.Bytes);
    vp::dos::UnlockRecord(f, n);
    record.push_back(SecondsSince(t0));
  };
  auto oneChunk = [&](long n) {
    if (!vp::dos::TryLockRecords(f, n, Chunk, vp::dos::Lock::Exclusive)) Fail("chunk refused");
    auto t0 = Clock::now();
    vp::dos::ReadRecordsUpTo(f, n, Chunk, 2 * sizeof names[0], block);
    for (long k = 0; k < Chunk; ++k)
      std::memcpy(names[k], block[k].Bytes, sizeof names[k]);
    vp::dos::RewriteFields(f, n, Chunk, block, 0, sizeof names[0], names);
    vp::dos::UnlockRecords(f, n, Chunk);
    chunk.push_back(SecondsSince(t0));
  };
  for (int i = 0; i < p.CycleRuns; ++i) {
    long n = 1 + (i * 7919L) % (p.Users - Chunk);
    if (i % 2) {
      oneRecord(n);
      oneChunk(n);
    } else {
      oneChunk(n);
      oneRecord(n);
    }
  }
  vp::dos::CloseRecords(f);
}

// Each stretch in which another program holds record n of `path`,
// looked at from CPU `cpu` until `stop`.
struct Look {
  std::vector<double> Held;
  std::atomic<bool> Stop{false}, Ready{false};
  std::thread Thread;
  void Start(const std::string &path, long n, int cpu) {
    Thread = std::thread([this, path, n, cpu] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set); // this thread alone
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) Fail("cannot open " + path);
      Clock::time_point since{};
      bool held = false;
      Ready = true;
      while (!Stop) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = n * UserSize;
        fl.l_len = UserSize;
        if (fcntl(fd, F_OFD_GETLK, &fl) != 0) Fail("F_OFD_GETLK refused");
        auto now = Clock::now();
        if (fl.l_type != F_UNLCK && !held) since = now;
        if (fl.l_type == F_UNLCK && held)
          Held.push_back(std::chrono::duration<double>(now - since).count());
        held = fl.l_type != F_UNLCK;
      }
      close(fd);
    });
    while (!Ready)
      std::this_thread::yield();
  }
  void End() {
    Stop = true;
    Thread.join();
  }
};

// The conversion as it was: the file read 32 records at a time under a
// shared lock, each record converted under its own lock, read, write and
// unlock.
void RecordByRecord(const std::string &path) {
  vp::dos::RecordFile f;
  Open(f, path);
  long count = vp::dos::RecordCount(f);
  static vp::UserRecord block[32], rec, old;
  for (long first = 0; first < count; first += 32) {
    long in = std::min(32L, count - first);
    vp::dos::ReadRecords(f, first, in, block);
    for (long i = 0; i < in; ++i) {
      vp::dos::LockRecord(f, first + i, vp::dos::Lock::Exclusive);
      vp::dos::ReadRecord(f, first + i, old.Bytes, vp::dos::Lock::None);
      rec = old;
      vp::user::SetUserName(rec, vp::UpCaseText(vp::user::RealName(rec).View()).View());
      vp::dos::RewriteRecord(f, first + i, rec.Bytes, old.Bytes);
      vp::dos::UnlockRecord(f, first + i);
    }
  }
  vp::dos::CloseRecords(f);
}

// The stretches in which the door's record was held, over conversions of
// a fresh copy each, the record a different one each time.
std::vector<double> Looks(const Site &p, const std::string &fresh, bool namesync) {
  std::vector<double> held;
  std::string users = p.Dir + "/DATA/USERS.DAT";
  for (int i = 0; i < p.LookRuns; ++i) {
    vpt::WriteFile(users, fresh);
    Look look;
    long n = 1 + (2L * i + 1) * (p.Users - 2) / (2L * p.LookRuns);
    look.Start(p.DoorDir + "/DATA/USERS.DAT", n, Place.Reader);
    if (namesync) {
      ToolRun r = RunTool(vpt::BinPath("NAMESYNC"), {}, p.Dir);
      if (r.ExitCode != 0) Fail(Format("NAMESYNC ended with %d", r.ExitCode));
    } else {
      RecordByRecord(users);
    }
    look.End();
    held.insert(held.end(), look.Held.begin(), look.Held.end());
  }
  std::string after = vpt::ReadFile(users);
  if (after.substr(UserSize + 1, 16) != "USER NUMBER 0000") Fail("the file was not converted");
  return held;
}

double Highest(const std::vector<double> &v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double Decile9(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) * 9 / 10];
}

void Measure(const Site &p) {
  WriteManyUsers(p.Dir, p.Users - 1);
  std::string fresh = vpt::ReadFile(p.Dir + "/DATA/USERS.DAT");
  if (fresh.size() != static_cast<std::size_t>(p.Users) * UserSize) Fail("USERS.DAT not written");

  std::vector<double> record, chunk;
  Cycles(p, record, chunk);
  double r = Median(record), c = Median(chunk);
  Note(Format("%s: one record's lock, read, write and unlock %s (of %zu), a chunk of %ld held "
              "%s; 9th deciles %s and %s",
              p.Name.c_str(), Time(r).c_str(), record.size(), Chunk, Time(c).c_str(),
              Time(Decile9(record)).c_str(), Time(Decile9(chunk)).c_str()));
  Row(Format("NAMESYNC's chunk of %ld held, against one record's lock/read/write/unlock, %s", Chunk,
             p.Name.c_str()),
      Time(c), Time(r) + " a record", Format("%.2fx", c / r), "<= 1.00x", c <= r);

  // What the program does, as the door's node sees it. The stretches are
  // as short as the look itself on the mount (a round trip), so this
  // stands beside the figure above rather than being judged.
  std::vector<double> before = Looks(p, fresh, false), now = Looks(p, fresh, true);
  Note(Format("%s: the door's record held, record by record: median %s, 9th decile %s, of %zu",
              p.Name.c_str(), Time(Median(before)).c_str(), Time(Decile9(before)).c_str(),
              before.size()));
  Note(Format("%s: the door's record held, NAMESYNC: median %s, 9th decile %s, of %zu",
              p.Name.c_str(), Time(Median(now)).c_str(), Time(Decile9(now)).c_str(), now.size()));
  Info(Format("NAMESYNC seen from the door's node, record held, %s", p.Name.c_str()),
       Time(Median(now)) + Format(" (longest %s)", Time(Highest(now)).c_str()),
       Time(Median(before)) +
           Format(" record by record (longest %s)", Time(Highest(before)).c_str()),
       Format("%.2fx", Median(now) / Median(before)));
}

} // namespace

int main() {
  if (!BeginPlacement()) Fail("needs two CPUs");
  PinTasks(0, Place.Writer);
  std::vector<Site> places;
  const char *mounts = std::getenv("VERIPORT_GLUSTER_MOUNTS");
  const char *local = std::getenv("VERIPORT_GLUSTER_LOCAL");
  std::string root = local ? std::string(local) + "/namesynclock" : vpt::TempDir("namesynclock");
  places.push_back({"local disk", root, root, 20000, 4000, 40});
  if (mounts) {
    std::string m(mounts);
    std::string one = m.substr(0, m.find(':')), two = m.substr(m.find(':') + 1);
    places.push_back({"GlusterFS", one + "/namesynclock", two + "/namesynclock", 2000, 400, 10});
  }
  for (const Site &p : places)
    Measure(p);
  if (!local) RemoveDir(root);
  return 0;
}
