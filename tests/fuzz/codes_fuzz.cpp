// codeimp run on a sysop's CODES.TXT. The input is cut at "\n--8<--\n"
// into CODES.TXT and, when present, the 10CODES.DAT and 25CODES.DAT found
// beside it (any bytes, a torn last record included). The import must end
// with exit code 0, keep every whole record that was there, append one
// record per line with the marker "10" or "25" in its 9th and 10th
// characters, and show each line and the totals.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/support.h"
#include "tools/codeimp/codeimp.h"

namespace {

constexpr std::size_t RecordSize = 12;

struct Expected {
  std::string Tens, TwentyFives; // records appended
  unsigned long Count10 = 0, Count25 = 0;
  std::string Shown; // what follows the banner
};

Expected Import(std::string_view codes) {
  Expected e;
  for (const std::string &line : vpf::TextLines(codes)) {
    e.Shown += "Code - " + line + "\r";
    if (line.size() < 10) continue;
    std::string record = std::string(1, '\x0a') + line.substr(0, 10) + std::string(1, '\0');
    std::string marker = line.substr(8, 2);
    if (marker == "10") {
      e.Tens += record;
      ++e.Count10;
    } else if (marker == "25") {
      e.TwentyFives += record;
      ++e.Count25;
    }
  }
  char totals[64];
  std::snprintf(totals, sizeof totals, "\nTotals - 10.00:%lu, 25.00:%lu.\n", e.Count10, e.Count25);
  e.Shown += totals;
  return e;
}

// Whole records kept, the new ones after them; a torn last record is
// overwritten by the first new one, or left alone when nothing is added.
void CheckCodeFile(const char *name, bool existed, std::string_view before,
                   const std::string &added) {
  std::string now = vpf::ReadFile(name);
  std::string want;
  if (!existed)
    want = added;
  else if (added.empty())
    want = before;
  else
    want = std::string(before.substr(0, before.size() / RecordSize * RecordSize)) + added;
  VPF_CHECK(now == want, "%s holds %zu bytes, expected %zu (or other bytes)", name, now.size(),
            want.size());
}

void One(std::string_view input) {
  std::vector<std::string_view> parts = vpf::Parts(input);
  vpf::InScratch here;
  vpf::WriteFile("CODES.TXT", parts[0]);
  bool tensExisted = parts.size() > 1, twentyFivesExisted = parts.size() > 2;
  unlink("10CODES.DAT");
  unlink("25CODES.DAT");
  if (tensExisted) vpf::WriteFile("10CODES.DAT", parts[1]);
  if (twentyFivesExisted) vpf::WriteFile("25CODES.DAT", parts[2]);

  // What the tool shows goes to a file for this run.
  std::fflush(stdout);
  int shown = open("SHOWN.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = dup(STDOUT_FILENO);
  if (shown < 0 || saved < 0 || dup2(shown, STDOUT_FILENO) < 0) vpf::Fail("no SHOWN.TXT");
  close(shown);
  // libFuzzer's timer raises SIGALRM (at any of its threads), which
  // codeimp would take for a signal that ends its run: ignored meanwhile
  // (codeimp leaves an ignored signal ignored), then libFuzzer's again.
  struct sigaction fuzzers {
  }, ignore{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGALRM, &ignore, &fuzzers);
  int code = -1;
  bool returned = vpf::Run(
      [] {
        char name[] = "codeimp";
        char *argv[] = {name, nullptr};
        vp::tools::Codeimp(1, argv);
      },
      code);
  sigaction(SIGALRM, &fuzzers, nullptr);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  VPF_CHECK(!returned && code == 0, "codeimp ended with %d", returned ? -1 : code);
  Expected e = Import(parts[0]);
  CheckCodeFile("10CODES.DAT", tensExisted, tensExisted ? parts[1] : "", e.Tens);
  CheckCodeFile("25CODES.DAT", twentyFivesExisted, twentyFivesExisted ? parts[2] : "",
                e.TwentyFives);
  std::string out = vpf::ReadFile("SHOWN.TXT");
  constexpr std::string_view Banner = "Code Import Program for Veriport v1.01b.xT\n";
  VPF_CHECK(out.compare(0, Banner.size(), Banner) == 0, "no banner");
  VPF_CHECK(out.size() >= e.Shown.size() &&
                out.compare(out.size() - e.Shown.size(), e.Shown.size(), e.Shown) == 0,
            "the lines and totals shown differ");
}

} // namespace

const vpf::Target vpf::TheTarget = {"codes", nullptr, nullptr, One};
