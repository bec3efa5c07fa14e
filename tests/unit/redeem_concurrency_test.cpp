// Several nodes redeeming from one code file at the same moment: each code
// must be accepted exactly once, and the file must stay intact.
#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "door/upgrades.h"
#include "tests/support/bbs.h"
#include "tests/support/pty.h"

namespace {

constexpr int Processes = 8;
constexpr int Codes = 200;

std::string CodeName(int i) {
  return "CODE" + std::to_string(1000 + i);
} // 8 characters

// One race of all processes over a fresh file. With `sameWay` every
// process walks the file from its start; otherwise half of them walk it
// backwards, so that they meet from both ends.
void Race(bool sameWay) {
  std::string dir = vpt::TempDir("redeem");
  std::string file = dir + "/10CODES.DAT";
  std::string original;
  for (int i = 0; i < Codes; ++i)
    original += vpt::CodeImage(CodeName(i), false);
  vpt::WriteFile(file, original);

  // The children block on `start` until all exist, then race.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> pids;
  std::vector<int> results;
  for (int p = 0; p < Processes; ++p) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      close(out[0]);
      char go;
      (void)!read(start[0], &go, 1);
      for (int k = 0; k < Codes; ++k) {
        int i = sameWay || p % 2 == 0 ? k : Codes - 1 - k;
        std::string code = CodeName(i);
        // Some in small letters: the match ignores letter case.
        if (p % 4 >= 2) code[0] = 'c', code[1] = 'o', code[2] = 'd', code[3] = 'e';
        if (vp::RedeemCode(file, code)) {
          std::uint8_t idx[2] = {static_cast<std::uint8_t>(i & 0xFF),
                                 static_cast<std::uint8_t>(i >> 8)};
          (void)!write(out[1], idx, 2);
        }
      }
      _exit(0);
    }
    close(out[1]);
    pids.push_back(pid);
    results.push_back(out[0]);
  }
  close(start[0]);
  close(start[1]); // go

  std::vector<int> accepted(Codes, 0);
  for (int p = 0; p < Processes; ++p) {
    std::uint8_t idx[2];
    while (read(results[p], idx, 2) == 2) {
      int i = idx[0] | (idx[1] << 8);
      ASSERT_LT(i, Codes);
      ++accepted[i];
    }
    close(results[p]);
    int status = 0;
    ASSERT_EQ(waitpid(pids[p], &status, 0), pids[p]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << p;
  }
  for (int i = 0; i < Codes; ++i)
    EXPECT_EQ(accepted[i], 1) << CodeName(i);

  // Every record is still where it was, its code unchanged, now used.
  std::string expected;
  for (int i = 0; i < Codes; ++i)
    expected += vpt::CodeImage(CodeName(i), true);
  EXPECT_EQ(vpt::ReadFile(file), expected);
}

TEST(RedeemConcurrency, EveryCodeAcceptedExactlyOnce) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Race(round % 2 == 0);
  }
}

TEST(RedeemCode, FileRulesInOneProcess) {
  std::string dir = vpt::TempDir("redeem1");
  std::string file = dir + "/25CODES.DAT";
  // A used copy first, then an unused one; a full 10-character code; a
  // record whose bytes after its code are not blank.
  std::string tail = vpt::CodeImage("ZZ", false);
  tail[5] = 'Q';
  vpt::WriteFile(file, vpt::CodeImage("TWICE", true) + vpt::CodeImage("OTHER", false) +
                           vpt::CodeImage("TWICE", false) + vpt::CodeImage("ABCDEFGHIJ", false) +
                           tail);

  EXPECT_FALSE(vp::RedeemCode(file, "ABCDEFGHIJK")); // 11 characters never match
  EXPECT_FALSE(vp::RedeemCode(file, "abcdefghi"));
  EXPECT_FALSE(vp::RedeemCode(file, "zzQ"));
  EXPECT_FALSE(vp::RedeemCode(file, ""));
  EXPECT_TRUE(vp::RedeemCode(file, "twice"));
  EXPECT_FALSE(vp::RedeemCode(file, "TWICE"));
  EXPECT_TRUE(vp::RedeemCode(file, "abcdefghij"));
  EXPECT_TRUE(vp::RedeemCode(file, "zz"));
  EXPECT_EQ(
      vpt::ReadFile(file), vpt::CodeImage("TWICE", true) + vpt::CodeImage("OTHER", false) +
                               vpt::CodeImage("TWICE", true) + vpt::CodeImage("ABCDEFGHIJ", true) +
                               [&] {
                                 std::string t = tail;
                                 t[11] = 1;
                                 return t;
                               }());

  EXPECT_FALSE(vp::RedeemCode(dir + "/MISSING.DAT", "TWICE"));
  vpt::WriteFile(dir + "/EMPTY.DAT", "");
  EXPECT_FALSE(vp::RedeemCode(dir + "/EMPTY.DAT", ""));
}

} // namespace
