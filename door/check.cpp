#include "door/check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "door/bbsfiles.h"
#include "door/config.h"
#include "door/state.h"
#include "platform/files/files.h"
#include "platform/line/serial.h"
#include "platform/screen/safeprint.h"
#include "records/records.h"
#include "records/userfile.h"
#include "runtime/dropfile.h"

namespace vp {

namespace {

// What the check has found so far.
struct CheckState {
  int Failures = 0;
  std::string Cwd;      // where relative names start, for the mount lookup
  std::string DropFile; // --dropfile's, in place of the nodes' own
};
CheckState Check;

enum class Verdict { Ok, Warn, Fail };

void Report(Verdict v, std::string_view subject, std::string_view text) {
  std::string line = v == Verdict::Ok ? "ok    " : v == Verdict::Warn ? "WARN  " : "FAIL  ";
  line += subject;
  line += ": ";
  line += text;
  line += '\n';
  safeprint::Print(stdout, line);
  if (v == Verdict::Fail) ++Check.Failures;
}

// ---- Where a file lies ----

struct Mount {
  std::string Point, Type, Source;
};

// /proc/self/mountinfo writes blanks and a few other bytes as \ooo.
std::string Unescape(std::string_view s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The mount that holds `path` (an existing file or directory): the entry
// of the longest mount point that the real path starts with.
bool FindMount(const std::string &path, Mount &found) {
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return false;
  std::string file(real);
  std::FILE *f = std::fopen("/proc/self/mountinfo", "r");
  if (!f) return false;
  char buf[4096];
  bool any = false;
  while (std::fgets(buf, sizeof buf, f)) {
    // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
    std::string_view line(buf);
    std::string_view fields[6];
    std::size_t at = 0;
    for (std::string_view &field : fields) {
      std::size_t end = line.find(' ', at);
      if (end == std::string_view::npos) break;
      field = line.substr(at, end - at);
      at = end + 1;
    }
    std::size_t dash = line.find(" - ", at - 1);
    if (dash == std::string_view::npos) continue;
    std::string_view rest = line.substr(dash + 3);
    std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string type(rest.substr(0, blank));
    rest = rest.substr(blank + 1);
    std::string source = Unescape(rest.substr(0, rest.find(' ')));
    std::string point = Unescape(fields[4]);
    bool inside = point == "/" || file == point ||
                  (file.compare(0, point.size(), point) == 0 && file[point.size()] == '/');
    // Mounted later over the same place wins, as the kernel sees it.
    if (inside && (!any || point.size() >= found.Point.size())) {
      found = {point, type, source};
      any = true;
    }
  }
  std::fclose(f);
  return any;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (s == n) return true;
  return false;
}

} // namespace

FileSystemFinding JudgeFileSystem(const std::string &type, long magic) {
  constexpr long NfsMagic = 0x6969, FuseMagic = 0x65735546;
  if (type == "fuse.glusterfs")
    return {1, "on GlusterFS: nodes on several machines need every client mounted with -o "
               "direct-io-mode=enable,attribute-timeout=0 and the volume set "
               "performance.quick-read off and performance.stat-prefetch off; the mount table "
               "does not show these, so check them (doc/SYSOP.md, \"Several nodes\")"};
  if (type.starts_with("nfs") || magic == NfsMagic)
    return {1, "on NFS: not measured with nodes on several machines; read doc/SYSOP.md, "
               "\"Several nodes\""};
  if (OneOf(type, {"ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "f2fs", "zfs", "overlay",
                   "vfat", "exfat", "ntfs3", "jfs", "reiserfs", "ramfs"}))
    return {0, "on a local file system: the nodes of this machine share it safely"};
  return {1, std::string(magic == FuseMagic ? "on a FUSE file system" : "on a file system") +
                 " not known here: if nodes on several machines share it, read doc/SYSOP.md, "
                 "\"Several nodes\""};
}

namespace {

// The file system of a file several nodes use, and whether our byte-range
// locks keep what the nodes read coherent on it.
void ReportFileSystem(std::string_view label, const std::string &path) {
  Mount m;
  struct statfs fs {};
  if (!FindMount(path, m) || ::statfs(path.c_str(), &fs) != 0) {
    Report(Verdict::Warn, label, "the file system it is on cannot be found");
    return;
  }
  FileSystemFinding f = JudgeFileSystem(m.Type, static_cast<long>(fs.f_type));
  Report(f.Warn ? Verdict::Warn : Verdict::Ok, label,
         f.Text + " (" + m.Type + ", " + m.Source + " on " + m.Point + ")");
}

// ---- One file ----

enum class Use { Read, Write };

struct FileCheck {
  std::string Label; // what the door calls it
  std::string Name;  // as configured, DOS or Linux
  Use Access = Use::Read;
  unsigned RecordSize = 0;         // 0: a text file
  bool WholeRecords = false;       // the size must be a multiple of RecordSize
  std::string_view WhenMissing;    // empty: a missing file fails
  Verdict Missing = Verdict::Warn; // the verdict when it is missing
  bool Shared = false;             // several nodes write it: name its file system
};

FileCheck File(std::string label, std::string name, Use access = Use::Read,
               unsigned recordSize = 0) {
  FileCheck c;
  c.Label = std::move(label);
  c.Name = std::move(name);
  c.Access = access;
  c.RecordSize = recordSize;
  return c;
}

std::string Subject(const FileCheck &c, const std::string &path) {
  std::string s(c.Label);
  if (c.Name != c.Label) s += " " + c.Name;
  if (!path.empty() && path != c.Name) s += " (" + path + ")";
  return s;
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Whether this user may open it so (nothing is created, truncated or
// changed; a regular file's open never waits).
int OpenError(const std::string &path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// The file's Linux path when it is there and usable; empty otherwise.
std::string CheckFile(const FileCheck &c) {
  std::string path, detail;
  int error = 0;
  if (!dos::MapPath(c.Name, path, &error, &detail)) {
    Report(Verdict::Fail, Subject(c, ""), detail.empty() ? dos::ErrorText(error) : detail);
    return {};
  }
  std::string subject = Subject(c, path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT && !c.WhenMissing.empty()) {
      // The door creates it: the directory must take a new file.
      std::string dir = path.substr(0, path.rfind('/') + 1);
      if (c.Access == Use::Write && ::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0)
        Report(Verdict::Fail, subject,
               "not there, and the door cannot create it: " + std::string(std::strerror(errno)));
      else
        Report(c.Missing, subject, c.WhenMissing);
      return {};
    }
    Report(Verdict::Fail, subject, err == ENOENT ? "not found" : std::strerror(err));
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    Report(Verdict::Fail, subject, "is " + KindOf(st.st_mode) + ", where a regular file must be");
    return {};
  }
  if (int err = OpenError(path, O_RDONLY)) {
    Report(Verdict::Fail, subject, "cannot be read: " + std::string(std::strerror(err)));
    return {};
  }
  if (c.Access == Use::Write) {
    if (int err = OpenError(path, O_WRONLY)) {
      Report(Verdict::Fail, subject,
             "cannot be written, and the door writes it: " + std::string(std::strerror(err)));
      return {};
    }
  }
  std::string what = c.Access == Use::Write ? "readable and writable" : "readable";
  if (c.RecordSize) {
    long long size = st.st_size, records = size / c.RecordSize;
    if (c.WholeRecords && size % c.RecordSize != 0) {
      Report(Verdict::Fail, subject,
             std::to_string(size) + " bytes, not a whole number of " +
                 std::to_string(c.RecordSize) + "-byte records (the last one is torn)");
      return {};
    }
    if (!c.WholeRecords && records == 0) {
      Report(Verdict::Fail, subject,
             std::to_string(size) + " bytes, shorter than its " + std::to_string(c.RecordSize) +
                 "-byte record");
      return {};
    }
    what += ", " + std::to_string(records) + (records == 1 ? " record" : " records");
  }
  Report(Verdict::Ok, subject, what);
  if (c.Shared) ReportFileSystem(subject, path);
  return path;
}

// ---- VERIPORT.CFG ----

// A name the door builds from a text longer than its 255 characters is
// cut; so is a configured file name longer than its field.
bool Fits(std::string_view subject, std::size_t length, std::size_t limit, std::string_view what) {
  if (length <= limit) return true;
  Report(Verdict::Fail, subject,
         std::string(what) + " is " + std::to_string(length) + " characters and is cut to " +
             std::to_string(limit));
  return false;
}

// The configured file names as the lines give them, before the door's
// fields cut them.
void CheckConfigLines() {
  struct PathKey {
    std::string_view Key;
    std::size_t Limit;
  };
  const PathKey keys[] = {
      {"RENEGADEDIR", decltype(DoorConfig::RenegadeDir)::Capacity},
      {"BADFILE", decltype(DoorConfig::BadNumberFile)::Capacity},
      {"CALLEDFILE", decltype(DoorConfig::CalledFile)::Capacity},
      {"BADNAMEFILE", decltype(DoorConfig::BadNameFile)::Capacity},
      {"PHONECTL", decltype(DoorConfig::PhoneControlFile)::Capacity},
  };
  dos::TextReader r;
  if (!dos::OpenText(r, "VERIPORT.CFG")) return;
  String line;
  do {
    dos::ReadLine(r, line);
    String upper = UpCaseText(line.View());
    for (const PathKey &k : keys) {
      if (!upper.View().starts_with(k.Key)) continue;
      std::string subject = "VERIPORT.CFG " + std::string(k.Key);
      if (line.Size() >= 255)
        Report(Verdict::Fail, subject,
               "the line is 255 characters or longer; the door reads only its first 255");
      else {
        std::size_t eq = line.View().find('=');
        std::size_t length = eq == std::string_view::npos ? line.Size() : line.Size() - eq - 1;
        Fits(subject, length, k.Limit, "the file name");
      }
    }
  } while (!dos::TextEof(r));
  dos::CloseText(r);
}

bool CheckConfig() {
  struct stat st {};
  std::string path, detail;
  int error = 0;
  if (!dos::MapPath("VERIPORT.CFG", path, &error, &detail) || ::stat(path.c_str(), &st) != 0) {
    Report(Verdict::Fail, "VERIPORT.CFG",
           "not found in " + Check.Cwd + " (run the check in the door's directory)");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    Report(Verdict::Fail, "VERIPORT.CFG", "is " + KindOf(st.st_mode) + ", not a regular file");
    return false;
  }
  if (int err = OpenError(path, O_RDONLY); err || !ReadConfigFile("VERIPORT.CFG")) {
    Report(Verdict::Fail, "VERIPORT.CFG", "cannot be read: " + std::string(std::strerror(err)));
    return false;
  }
  Report(Verdict::Ok, "VERIPORT.CFG", "read");
  CheckConfigLines();
  auto letter = [](std::string_view key, char l, bool needed) {
    if (l == NoLevel) {
      if (needed)
        Report(Verdict::Fail, key,
               "not set: the door ends at once (add the line CBVLEVEL=<letter>)");
      return;
    }
    if (l < 'A' || l > 'Z')
      Report(Verdict::Fail, key,
             std::string("level '") + l + "' is not a letter A to Z; the door refuses the upgrade");
    else if (l == 'A')
      Report(Verdict::Warn, key, "level A is the BBS's new-user settings");
    else
      Report(Verdict::Ok, key, std::string("level ") + l);
  };
  letter("CBVLEVEL", TheConfig.CallbackLevel, true);
  letter("10LEVEL", TheConfig.Code10Level, false);
  letter("25LEVEL", TheConfig.Code25Level, false);
  return true;
}

// ---- The BBS's files ----

// The COM line of a node's drop file, opened as the door opens it and
// closed again without a hang-up. A line that the BBS hands over when it
// starts the door (a descriptor, standard input) or that waits for a
// caller cannot be opened here.
void CheckLine(const std::string &subject, int port) {
  std::string var = "VERIPORT_COM" + std::to_string(port);
  const char *v = std::getenv(var.c_str());
  std::string setting = v ? v : "";
  std::string label = subject + " COM" + std::to_string(port);
  std::string named = var;
  named += '=';
  named += setting;
  for (std::string_view handed : {"telnet-fd:", "ip232-fd:", "telnet-listen:", "stdio"})
    if (setting.starts_with(handed)) {
      named += " is a line the BBS hands over (or a caller connects to) at the door's start; "
               "not opened by the check";
      Report(Verdict::Ok, label, named);
      return;
    }
  if (!serial::Init(port - 1)) {
    Report(Verdict::Fail, label, std::string(serial::LastFailure()));
    return;
  }
  serial::Deinit();
  Report(Verdict::Ok, label,
         (setting.empty() ? "the default device /dev/ttyS" + std::to_string(port - 1) : named) +
             " opens");
}

// What a DOOR32.SYS line that must be a number holds.
std::string Door32LineName(int line) {
  switch (line) {
  case 0:
    return "its byte-order mark is broken";
  case 1:
    return "line 1 (the comm type) is no number";
  case 2:
    return "line 2 (the line's handle) is no number";
  case 3:
    return "line 3 (the rate) is no number";
  case 8:
    return "line 8 (the security level) is no number";
  case 9:
    return "line 9 (the minutes left) is no number";
  case 10:
    return "line 10 (the emulation) is no number";
  default:
    return "line " + std::to_string(line) + " (the node) is no number";
  }
}

// A DOOR32.SYS's line is the one the BBS hands over when it starts the
// door, unless VERIPORT_COM1 names another: the check can only see whether
// the door could take it.
void CheckDoor32(const std::string &subject, const std::string &drop) {
  dos::TextReader r;
  if (!dos::OpenText(r, drop)) return; // CheckFile has said why
  Door32Lines d = ReadDoor32Lines(r);
  dos::CloseText(r);
  if (d.BadLine >= 0) {
    Report(Verdict::Fail, subject + " DOOR32.SYS",
           Door32LineName(d.BadLine) + ": the door ends with run-time error 106");
    return;
  }
  if (d.Type == 0) {
    Report(Verdict::Ok, subject, "a local session (comm type 0): no COM line");
    return;
  }
  const char *named = std::getenv("VERIPORT_COM1");
  if (named && *named) {
    CheckLine(subject, 1); // it wins over the handle
    return;
  }
  std::string label = subject + " COM1";
  if (d.Type != 1 && d.Type != 2) {
    Report(Verdict::Fail, label,
           "DOOR32.SYS's comm type " + std::to_string(d.Type) +
               " is no kind of line (0 local, 1 serial, 2 telnet), and VERIPORT_COM1 is not set");
    return;
  }
  std::string handle = std::string("DOOR32.SYS's ") + (d.Type == 1 ? "serial" : "telnet") +
                       " handle " + std::to_string(d.Handle);
  if (d.Handle < 0)
    Report(Verdict::Fail, label,
           handle + " is no descriptor, and VERIPORT_COM1 is not set: the door has no line");
  else
    Report(Verdict::Ok, label,
           handle + " is a line the BBS hands over at the door's start; not opened by the check");
}

void CheckDropFile(const std::string &subject, const std::string &drop);

void CheckNode(int n, const std::string &path) {
  std::string subject = "node " + std::to_string(n);
  NodeRecord rec;
  if (!ReadSettingsRecord(path, rec.Bytes, NodeRecordSize)) return;
  String dir = node::DropFileDir(rec);
  if (!Fits(subject + " DORINFO1.DEF", dir.Size() + 12, 255, "the drop file's name")) return;
  // The one the door reads: DORINFO1.DEF, or where there is none a DOOR32.SYS.
  CheckDropFile(subject, std::string(DropFileIn(dir.View()).View()));
}

void CheckDropFile(const std::string &subject, const std::string &drop) {
  bool door32 = IsDoor32Name(drop);
  std::string name = door32 ? "DOOR32.SYS" : "DORINFO1.DEF";
  std::string linux, detail;
  int error = 0;
  if (!dos::MapPath(drop, linux, &error, &detail)) {
    Report(Verdict::Fail, subject + " " + name + " " + drop,
           detail.empty() ? dos::ErrorText(error) : detail);
    return;
  }
  struct stat st {};
  if (::stat(linux.c_str(), &st) != 0) {
    bool eitherKind = !door32 && Check.DropFile.empty();
    Report(Verdict::Ok, subject + " " + name + " " + drop,
           eitherKind ? "not there now, nor a DOOR32.SYS; the BBS writes one for each caller"
                      : "not there now; the BBS writes it for each caller");
    return;
  }
  if (CheckFile(File(name, drop)).empty()) return;
  if (door32) {
    CheckDoor32(subject, drop);
    return;
  }
  // The port is the last digit of line 4 (none: COM1); rate 0 on line 5 is
  // a local session, which opens no line.
  dos::TextReader r;
  if (!dos::OpenText(r, drop)) return;
  String portLine, line;
  for (int i = 1; i <= 5; ++i)
    dos::ReadLine(r, i == 4 ? portLine : line);
  dos::CloseText(r);
  char last = portLine.Empty() ? 0 : portLine[portLine.Size() - 1];
  int port = last >= '1' && last <= '9' ? last - '0' : 1;
  if (ParseLineSettings(line.View(), {}).Rate == 0) {
    Report(Verdict::Ok, subject, "a local session (rate 0): no COM line");
    return;
  }
  CheckLine(subject, port);
}

// The nodes whose NODEn.DAT the data directory holds (any letter case),
// from one look at the directory: on a network file system every name
// looked up is a round trip.
std::vector<int> NodeNumbers(std::string_view dataPath) {
  std::vector<int> numbers;
  std::string dir;
  int error = 0;
  if (!dos::MapPath(dataPath.empty() ? std::string_view(".") : dataPath, dir, &error))
    return numbers;
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return numbers;
  while (dirent *e = ::readdir(d)) {
    String name = UpCaseText(e->d_name);
    std::string_view v = name.View();
    if (!v.starts_with("NODE") || !v.ends_with(".DAT") || v.size() < 9 || v.size() > 11) continue;
    int n = 0;
    for (char c : v.substr(4, v.size() - 8))
      n = c >= '0' && c <= '9' && n >= 0 ? n * 10 + (c - '0') : -1;
    // NODE1.DAT is node 1's, and only that name: the door writes no zeros.
    if (n >= 1 && n <= 255 && std::to_string(n) == v.substr(4, v.size() - 8)) numbers.push_back(n);
  }
  ::closedir(d);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

void CheckBbs() {
  std::size_t dirLength = TheConfig.RenegadeDir.Size();
  std::string dir(TheConfig.RenegadeDir.View());
  char end = dir.empty() ? 0 : dir.back();
  if (end != '\\' && end != '/') dir += '\\';
  if (!Fits("RENEGADE.DAT", dirLength + 13, 255, "RENEGADEDIR with RENEGADE.DAT")) return;
  FileCheck settings = File("RENEGADE.DAT", dir + "RENEGADE.DAT", Use::Read, BbsSettingsSize);
  if (CheckFile(settings).empty()) return;
  if (!ReadSettingsRecord(settings.Name, Bbs.TheBbsSettings.Bytes, BbsSettingsSize)) return;
  String data = bbs::DataPath(Bbs.TheBbsSettings);

  if (Fits("USERS.DAT", data.Size() + 9, 255, "the data path with USERS.DAT")) {
    FileCheck users =
        File("USERS.DAT", std::string(data.View()) + "USERS.DAT", Use::Write, UserRecordSize);
    users.WholeRecords = users.Shared = true;
    CheckFile(users);
  }

  if (!Check.DropFile.empty()) {
    // The door reads no NODEn.DAT then.
    if (Fits("--dropfile", Check.DropFile.size(), 255, "the path"))
      CheckDropFile("drop file", Check.DropFile);
    return;
  }
  int nodes = 0;
  for (int n : NodeNumbers(data.View())) {
    String name = NodeFileName(static_cast<std::uint8_t>(n));
    if (data.Size() + 8 + std::to_string(n).size() > 255) break;
    ++nodes;
    FileCheck node = File("NODE" + std::to_string(n) + ".DAT", std::string(name.View()), Use::Read,
                          NodeRecordSize);
    if (!CheckFile(node).empty()) CheckNode(n, std::string(name.View()));
  }
  if (nodes == 0)
    Report(Verdict::Fail, "NODEn.DAT",
           "none in the data path " + std::string(data.View()) + " (NODE1.DAT is node 1's)");
}

void CheckDoorFiles() {
  auto codes = [](std::string_view name, char level) {
    if (level == NoLevel) return;
    FileCheck c = File(std::string(name), std::string(name), Use::Write, CodeRecordSize);
    c.WholeRecords = c.Shared = true;
    c.WhenMissing = "not there yet: every code is refused until codeimp writes it";
    CheckFile(c);
  };
  codes("10CODES.DAT", TheConfig.Code10Level);
  codes("25CODES.DAT", TheConfig.Code25Level);

  FileCheck log = File("VERIPORT.LOG", "VERIPORT.LOG", Use::Write);
  log.Shared = true;
  log.WhenMissing = "not there yet; the door creates it";
  log.Missing = Verdict::Ok;
  CheckFile(log);

  auto screening = [](std::string_view key, const auto &name, Use use, std::string_view missing) {
    if (name.Empty()) return;
    FileCheck c = File(std::string(key), std::string(name.View()), use);
    c.WhenMissing = missing;
    c.Shared = use == Use::Write;
    if (use == Use::Write) c.Missing = Verdict::Ok;
    CheckFile(c);
  };
  screening("BADFILE", TheConfig.BadNumberFile, Use::Read,
            "not there: no number is refused as a bad one");
  screening("BADNAMEFILE", TheConfig.BadNameFile, Use::Read,
            "not there: no name is refused as a bad one");
  screening("PHONECTL", TheConfig.PhoneControlFile, Use::Read,
            "not there: no long-distance rules apply");
  screening("CALLEDFILE", TheConfig.CalledFile, Use::Write,
            "not there yet; the door creates it at the first verified call-back");
}

} // namespace

int CheckInstall(std::string_view dropFile) {
  Check.DropFile = dropFile;
  char cwd[PATH_MAX];
  Check.Cwd = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (CheckConfig()) {
    CheckBbs();
    CheckDoorFiles();
  }
  std::fflush(stdout);
  std::string summary = Check.Failures == 0
                            ? "the door can run as installed"
                            : std::to_string(Check.Failures) +
                                  (Check.Failures == 1 ? " finding stops" : " findings stop") +
                                  " the door from running as installed";
  std::printf("%s: %s\n", Check.Failures == 0 ? "ok" : "FAIL", summary.c_str());
  return Check.Failures == 0 ? 0 : 1;
}

} // namespace vp
