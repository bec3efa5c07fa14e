// codeimp: imports the 1-900 codes of CODES.TXT into the door's code files.
#include "tools/codeimp/codeimp.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files/files.h"
#include "platform/os/program.h"
#include "platform/screen/plainout.h"
#include "records/records.h"
#include "tools/shared/tool.h"

namespace {

constexpr std::string_view Version = "Code Import Program for Veriport v1.01b.xT";
constexpr std::string_view Usage =
    R"(Usage: codeimp
       codeimp --help | --version
Adds the codes of CODES.TXT, in the current directory, to 10CODES.DAT
($10.00) and 25CODES.DAT ($25.00) as codes not yet redeemed. The first 10
characters of a line are the code; its 9th and 10th characters, 10 or 25,
say which file it goes to; other lines are shown and skipped. Codes already
in the files are kept. Run it in the door's directory. Other parameters are
ignored.
Exit codes: 0 done, 2 no CODES.TXT (nothing is created), other numbers a
file error.
)";

// Opens a code file, creating it when it does not exist yet. Only a missing
// file is created: one that exists but cannot be opened keeps its codes.
void OpenCodeFile(vp::dos::RecordFile &f, std::string_view name) {
  using namespace vp;
  int error = dos::FileNotFound;
  if (dos::OpenRecords(f, name, CodeRecordSize, dos::Access::ReadWrite, &error)) return;
  if (error != dos::FileNotFound || !dos::CreateRecords(f, name, CodeRecordSize, &error))
    dos::RunError(error, name);
}

// Codes on their way to one code file, appended a block at a time: one
// short write under the file's end lock, so a door redeeming meanwhile
// waits for that write at most, not for the run.
constexpr long BlockCodes = 4096;
static_assert(sizeof(vp::CodeRecord) == vp::CodeRecordSize);

struct PendingCodes {
  vp::dos::RecordFile File;
  vp::CodeRecord Records[BlockCodes];
  long Count = 0;
};

void Flush(PendingCodes &p) {
  vp::dos::AppendRecords(p.File, p.Records, p.Count);
  p.Count = 0;
}

void Append(PendingCodes &p, std::string_view code) {
  vp::code::Store(p.Records[p.Count++], code);
  if (p.Count == BlockCodes) Flush(p);
}

} // namespace

namespace vp::tools {

int Codeimp(int argc, char **argv) {
  using namespace vp;
  if (Start(argc, argv, Usage, Version)) return 0;
  plainout::Put("\n");
  plainout::Put("Adds the codes of CODES.TXT to 10CODES.DAT and 25CODES.DAT.\n");
  plainout::Put("\n");

  // CODES.TXT first: a run in the wrong directory leaves no code files.
  // The files are this run's own, closed however it ends.
  dos::TextReader input;
  dos::OpenTextOrFail(input, "CODES.TXT");

  auto tenCodes = std::make_unique<PendingCodes>();
  auto twentyFiveCodes = std::make_unique<PendingCodes>();
  OpenCodeFile(tenCodes->File, "10CODES.DAT");
  OpenCodeFile(twentyFiveCodes->File, "25CODES.DAT");

  unsigned long count10 = 0, count25 = 0;
  // On a terminal a shorter line must not leave the tail of a longer one.
  std::string_view lineEnd = plainout::ToTerminal() ? "\x1b[K\r" : "\r";
  String spill;
  do {
    std::string_view line = dos::NextLine(input, spill);
    plainout::Put("Code - ");
    plainout::PutShown(line);
    plainout::Put(lineEnd);
    if (line.size() >= 10) {
      char tens = line[8], ones = line[9];
      if (tens == '1' && ones == '0') {
        Append(*tenCodes, {line.data(), 10});
        ++count10;
      } else if (tens == '2' && ones == '5') {
        Append(*twentyFiveCodes, {line.data(), 10});
        ++count25;
      }
    }
    if (program::SignalPending()) {
      // The codes shown so far go in whole; then the signal ends the run.
      Flush(*tenCodes);
      Flush(*twentyFiveCodes);
      program::CheckSignals();
    }
  } while (!dos::TextEof(input));
  dos::CloseText(input);
  Flush(*tenCodes);
  Flush(*twentyFiveCodes);
  dos::CloseRecords(tenCodes->File);
  dos::CloseRecords(twentyFiveCodes->File);

  plainout::Put("\nTotals - 10.00:");
  plainout::PutNumber(static_cast<long>(count10));
  plainout::Put(", 25.00:");
  plainout::PutNumber(static_cast<long>(count25));
  plainout::Put(".\n");
  End();
}

} // namespace vp::tools
