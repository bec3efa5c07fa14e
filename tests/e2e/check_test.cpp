// veriport --check on an install, and on the same install broken one way
// at a time: each fault has its line and its verdict, the exit code says
// whether the door can run, and the check writes nothing.
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/gold_level.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/users.h"

namespace {

namespace fs = std::filesystem;

// Builds a throwaway BBS directory in which the door can run, runs the door's check there and
// looks for single lines in the printed report. An Install writes its files on construction and
// deletes them on destruction; in between, a test may damage the directory and then call Check,
// which returns the output and the exit code. Bbs keeps the settings the files were made from, so
// a case can write one file again with a single change. HasLine ties a verdict and its explanation
// to one line, and the table of cases takes a fresh Install for each entry.
struct Install {
  std::string Dir = vpt::TempDir("check");
  vpt::FixtureBbs Bbs;

  Install() {
    Bbs.Users = {vpt::JohnUser()};
    vpt::UseGoldLevel(Bbs);
    // Appended, so settings already in Config stay. CALLED.TXT is named here but not created,
    // which leaves the check to judge whether it could be. The closing line end matters: one case
    // below adds another setting straight after Config.
    Bbs.Config += "BADFILE=BADNUM.TXT\r\nCALLEDFILE=CALLED.TXT\r\n";
    vpt::WriteBbs(Dir, Bbs);
    vpt::WriteFile(Dir + "/10CODES.DAT", vpt::CodeImage("TENCODE", false));
    vpt::WriteFile(Dir + "/BADNUM.TXT", "1-900\r\n");
    // Readable by the unprivileged user some cases run the check as.
    fs::permissions(Dir, fs::perms::all, fs::perm_options::add);
  }
  ~Install() { fs::remove_all(Dir); }
  // A copy would share Dir, and whichever of the two was destroyed first would delete the
  // directory under the other.
  Install(const Install &) = delete;
  Install &operator=(const Install &) = delete;

  vpt::RunResult Check(const std::vector<std::string> &env = {}, bool unprivileged = false,
                       const std::vector<std::string> &args = {}) const {
    std::vector<std::string> check = {"--check"};
    check.insert(check.end(), args.begin(), args.end());
    // Root gets past the mode bits, so a file made unreadable or read-only would show no fault.
    // Started by root, the check therefore runs as user and group 65534 without supplementary
    // groups; any other user is already bound by the bits and runs it directly.
    if (unprivileged && ::geteuid() == 0) {
      // The "--" ends setpriv's own options, so --check is passed on to veriport.
      std::vector<std::string> as = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                     vpt::BinPath("veriport")};
      as.insert(as.end(), check.begin(), check.end());
      return vpt::Run("/usr/bin/setpriv", as, Dir, env);
    }
    return vpt::Run(vpt::BinPath("veriport"), check, Dir, env);
  }
  // The node's drop file a DOOR32.SYS (in small letters, as a Linux host
  // may write it), with `lines` from its first on and the rest a host's.
  void Door32(std::vector<std::string> lines) const {
    const char *rest[] = {"2", "7",  "38400", "Our BBS", "1", "John Smith",
                          "",  "10", "50",    "1",       "1"};
    // Filling starts at the index where the caller's lines stop, so each default keeps its place
    // in the file: {"2", "-1"} gets "38400" as its third line, not another "2". With eleven lines
    // or more nothing is added.
    for (std::size_t i = lines.size(); i < std::size(rest); ++i)
      lines.emplace_back(rest[i]);
    std::string text;
    for (const std::string &l : lines)
      text += l + "\r\n";
    // While a DORINFO1.DEF is there it is read in place of the DOOR32.SYS, so it has to go for the
    // new file to count.
    fs::remove(Dir + "/NODE1/DORINFO1.DEF");
    vpt::WriteFile(Dir + "/NODE1/door32.sys", text);
  }
};

// Both strings must be on the same line, with `start` at its very beginning. The search goes on
// past a line that matches only one of them, since a file such as USERS.DAT can have several lines
// with the same verdict. A last line without a line end is still examined; empty output gives
// false.
bool HasLine(const std::string &out, const std::string &start, const std::string &text) {
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    if (line.starts_with(start) && line.find(text) != std::string::npos) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

TEST(InstallCheck, AWorkingInstallPassesAndNothingIsWritten) {
  Install in;
  vpt::RunResult r = in.Check();
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_TRUE(HasLine(r.Output, "ok    VERIPORT.CFG", "read")) << r.Output;
  EXPECT_TRUE(HasLine(r.Output, "ok    USERS.DAT", "readable and writable, 2 records")) << r.Output;
  EXPECT_TRUE(HasLine(r.Output, "ok    USERS.DAT", "share it safely")) << r.Output;
  EXPECT_TRUE(HasLine(r.Output, "ok    10CODES.DAT", "1 record")) << r.Output;
  EXPECT_TRUE(HasLine(r.Output, "ok    node 1", "a local session")) << r.Output;
  EXPECT_TRUE(HasLine(r.Output, "ok: ", "the door can run as installed")) << r.Output;
  EXPECT_EQ(r.Output.find("FAIL"), std::string::npos) << r.Output;
  // Beside the door's own parameters too: a check, never a session.
  vpt::RunResult withNode = vpt::Run(vpt::BinPath("veriport"), {"N1", "--check"}, in.Dir);
  EXPECT_EQ(withNode.ExitCode, 0) << withNode.Output;
  // The whole report is compared, so the node parameter may neither add a line nor change one.
  EXPECT_EQ(withNode.Output, r.Output);
  // Looked at after both runs, so a file left by either of them would show.
  EXPECT_FALSE(fs::exists(in.Dir + "/VERIPORT.LOG"));
  EXPECT_FALSE(fs::exists(in.Dir + "/CALLED.TXT"));
}

// One fault each: the line that names it, and exit code 1 unless the door
// can still run.
TEST(InstallCheck, EachFaultHasItsLine) {
  // Break damages a fresh install, then the check runs with Env and Args. Start holds the verdict,
  // its padding and the subject as printed; Says is a part of the same line. Exit also picks the
  // closing line to expect. Unprivileged is for faults made of mode bits, which root would not
  // notice.
  struct Case {
    const char *What;
    std::function<void(Install &)> Break;
    std::vector<std::string> Env;
    const char *Start, *Says;
    int Exit;
    bool Unprivileged = false;
    std::vector<std::string> Args = {};
  } cases[] = {
      {"no VERIPORT.CFG",
       [](Install &in) { fs::remove(in.Dir + "/VERIPORT.CFG"); },
       {},
       "FAIL  VERIPORT.CFG",
       "not found in",
       1},
      {"VERIPORT.CFG a FIFO",
       [](Install &in) {
         // mkfifo fails on a name that exists, so the regular file goes first. A plain blocking
         // open of the FIFO for reading would wait for a writer, and here there is none.
         fs::remove(in.Dir + "/VERIPORT.CFG");
         ::mkfifo((in.Dir + "/VERIPORT.CFG").c_str(), 0644);
       },
       {},
       "FAIL  VERIPORT.CFG",
       "is a FIFO",
       1},
      {"no CBVLEVEL",
       [](Install &in) {
         vpt::WriteFile(in.Dir + "/VERIPORT.CFG", "RENEGADEDIR=" + in.Dir + "\r\n10LEVEL=C\r\n");
       },
       {},
       "FAIL  CBVLEVEL",
       "not set",
       1},
      {"no RENEGADE.DAT",
       [](Install &in) { fs::remove(in.Dir + "/RENEGADE.DAT"); },
       {},
       "FAIL  RENEGADE.DAT",
       "not found",
       1},
      {"a drive without its variable",
       [](Install &in) {
         vpt::WriteFile(in.Dir + "/VERIPORT.CFG", "RENEGADEDIR=C:\\BBS\r\n" + in.Bbs.Config);
       },
       {"VERIPORT_DRIVE_C"},
       "FAIL  RENEGADE.DAT",
       "set VERIPORT_DRIVE_C",
       1},
      {"a torn USERS.DAT",
       [](Install &in) {
         // The two whole records take 2 * 1567 = 3134 bytes, and the four letters make 3138. The
         // torn code file below works the same way: 13 bytes are one 12-byte record and one byte
         // over.
         vpt::WriteFile(in.Dir + "/DATA/USERS.DAT",
                        vpt::ReadFile(in.Dir + "/DATA/USERS.DAT") + "torn");
       },
       {},
       "FAIL  USERS.DAT",
       "3138 bytes, not a whole number of 1567-byte records",
       1},
      {"a torn code file",
       [](Install &in) { vpt::WriteFile(in.Dir + "/10CODES.DAT", std::string(13, '\0')); },
       {},
       "FAIL  10CODES.DAT",
       "13 bytes, not a whole number of 12-byte records",
       1},
      {"USERS.DAT a directory",
       [](Install &in) {
         fs::remove(in.Dir + "/DATA/USERS.DAT");
         fs::create_directory(in.Dir + "/DATA/USERS.DAT");
       },
       {},
       "FAIL  USERS.DAT",
       "is a directory, where a regular file must be",
       1},
      {"a code file the door cannot write",
       [](Install &in) {
         // This replaces the whole mode, leaving read access for everyone and write access for no
         // one, so reading still works and only writing is at fault.
         fs::permissions(in.Dir + "/10CODES.DAT",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       {},
       "FAIL  10CODES.DAT",
       "cannot be written, and the door writes it",
       1,
       true},
      {"a called file the door cannot create",
       [](Install &in) {
         // Creating a file needs write access to its directory, so the bits are taken from Dir and
         // not from a file.
         fs::permissions(in.Dir, fs::perms::others_write | fs::perms::group_write,
                         fs::perm_options::remove);
         // The files and the directory that exist already are opened up to user 65534, so that the
         // missing CALLED.TXT is the fault left to report.
         fs::permissions(in.Dir + "/10CODES.DAT", fs::perms::all);
         fs::permissions(in.Dir + "/DATA", fs::perms::all);
         fs::permissions(in.Dir + "/DATA/USERS.DAT", fs::perms::all);
       },
       {},
       "FAIL  CALLEDFILE",
       "not there, and the door cannot create it",
       1,
       true},
      {"a file name cut to its field",
       [](Install &in) {
         // The name is 90 characters long and 79 are kept, so 11 are lost.
         vpt::WriteFile(in.Dir + "/VERIPORT.CFG", "RENEGADEDIR=" + in.Dir + "\r\n" + in.Bbs.Config +
                                                      "BADNAMEFILE=" + std::string(90, 'N') +
                                                      "\r\n");
       },
       {},
       "FAIL  VERIPORT.CFG BADNAMEFILE",
       "the file name is 90 characters and is cut to 79",
       1},
      {"a screening file it cannot read",
       [](Install &in) { fs::permissions(in.Dir + "/BADNUM.TXT", fs::perms::owner_read); },
       {},
       "FAIL  BADFILE BADNUM.TXT",
       "cannot be read: Permission denied",
       1,
       true},
      {"a screening file missing",
       [](Install &in) { fs::remove(in.Dir + "/BADNUM.TXT"); },
       {},
       "WARN  BADFILE BADNUM.TXT",
       "no number is refused as a bad one",
       0},
      {"a COM line that does not open",
       [](Install &in) {
         // A changed copy of the drop settings. The rate must not be 0, which would make this a
         // local session with no COM line to examine.
         vpt::FixtureDrop d = in.Bbs.Drop;
         d.Port = "COM2";
         d.Line = "2400 BAUD,N,8,1";
         vpt::WriteFile(in.Dir + "/NODE1/DORINFO1.DEF", vpt::DropFileText(d));
       },
       {"VERIPORT_COM2=/nonexistent/ttyX"},
       "FAIL  node 1 COM2",
       "COM2 is VERIPORT_COM2=/nonexistent/ttyX: no such file",
       1},
      {"a telnet line, handed over at run time",
       [](Install &in) {
         // Descriptor 5 is only a number here: the test opens nothing for it, and the check passes
         // because it leaves such a line unopened.
         vpt::FixtureDrop d = in.Bbs.Drop;
         d.Port = "COM1";
         d.Line = "38400 BAUD,N,8,1";
         vpt::WriteFile(in.Dir + "/NODE1/DORINFO1.DEF", vpt::DropFileText(d));
       },
       {"VERIPORT_COM1=telnet-fd:5"},
       "ok    node 1 COM1",
       "not opened by the check",
       0},
      // DOOR32.SYS, where the node's directory holds no DORINFO1.DEF.
      {"a DOOR32.SYS with a telnet handle",
       [](const Install &in) { in.Door32({}); },
       {},
       "ok    node 1 COM1",
       "DOOR32.SYS's telnet handle 7 is a line the BBS hands over at the door's start",
       0},
      {"a DOOR32.SYS of a local session",
       [](const Install &in) {
         // Comm type, handle and rate are all 0; the remaining lines come from the defaults.
         in.Door32({"0", "0", "0"});
       },
       {},
       "ok    node 1",
       "a local session (comm type 0): no COM line",
       0},
      {"a DOOR32.SYS without a handle",
       [](const Install &in) {
         in.Door32({"2", "-1"});
       },
       {},
       "FAIL  node 1 COM1",
       "DOOR32.SYS's telnet handle -1 is no descriptor, and VERIPORT_COM1 is not set",
       1},
      {"a DOOR32.SYS without a handle, but a line named",
       [](const Install &in) {
         // The same file as in the case before. The variable alone turns the verdict from FAIL to
         // ok, as it names a line where the handle gives none.
         in.Door32({"2", "-1"});
       },
       {"VERIPORT_COM1=stdio"},
       "ok    node 1 COM1",
       "VERIPORT_COM1=stdio is a line the BBS hands over",
       0},
      {"a DOOR32.SYS with no kind of line",
       [](const Install &in) { in.Door32({"5"}); },
       {},
       "FAIL  node 1 COM1",
       "comm type 5 is no kind of line (0 local, 1 serial, 2 telnet)",
       1},
      {"a DOOR32.SYS whose rate is no number",
       [](const Install &in) {
         in.Door32({"2", "7", "fast"});
       },
       {},
       "FAIL  node 1 DOOR32.SYS",
       "line 3 (the rate) is no number: the door ends with run-time error 106",
       1},
      {"a DOOR32.SYS saved by a Windows editor",
       [](const Install &in) {
         // A UTF-8 byte order mark stands before the comm type, and the check must still read 2
         // and go on to handle 7. The literal is split because a hex escape takes in every hex
         // digit that follows, so "\xBF2" would be read as one escape.
         in.Door32({"\xEF\xBB\xBF"
                    "2"});
       },
       {},
       "ok    node 1 COM1",
       "telnet handle 7",
       0},
      {"a DOOR32.SYS that is a FIFO",
       [](const Install &in) {
         fs::remove(in.Dir + "/NODE1/DORINFO1.DEF");
         ::mkfifo((in.Dir + "/NODE1/DOOR32.SYS").c_str(), 0644);
       },
       {},
       "FAIL  DOOR32.SYS",
       "is a FIFO, where a regular file must be",
       1},
      {"a DORINFO1.DEF beside a DOOR32.SYS is the one read",
       [](const Install &in) { vpt::WriteFile(in.Dir + "/NODE1/DOOR32.SYS", "5\r\n"); },
       {},
       "ok    node 1",
       "a local session (rate 0)",
       0},
      {"--dropfile names a DOOR32.SYS",
       [](const Install &in) { vpt::WriteFile(in.Dir + "/DOOR32.SYS", "2\r\n-1\r\n"); },
       {},
       "FAIL  drop file COM1",
       "telnet handle -1 is no descriptor",
       1,
       false,
       {"--dropfile", "DOOR32.SYS"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // Made anew in each round, so one case's damage cannot reach the next.
    Install in;
    c.Break(in);
    vpt::RunResult r = in.Check(c.Env, c.Unprivileged, c.Args);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
    EXPECT_TRUE(HasLine(r.Output, c.Start, c.Says)) << r.Output;
    // The closing line has a colon right after its verdict, unlike the lines for single files. A
    // WARN case expects exit code 0 and therefore "ok: " here.
    EXPECT_TRUE(HasLine(r.Output, c.Exit ? "FAIL: " : "ok: ", "installed")) << r.Output;
    // Must come before `in` is destroyed: deleting the entries of Dir needs write access to it,
    // and a case may have taken bits away. The checks above are EXPECTs, so a failed one still
    // gets here and the remaining cases run.
    fs::permissions(in.Dir, fs::perms::all, fs::perm_options::add);
  }
}

} // namespace
