// codeimp: imports the 1-900 codes of CODES.TXT into the door's code files.
#include "tools/codeimp/codeimp.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/files.h"
#include "platform/program.h"
#include "platform/safeprint.h"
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
  p.Records[p.Count++] = vp::code::Make(code);
  if (p.Count == BlockCodes) Flush(p);
}

PendingCodes Tens, TwentyFives;

} // namespace

namespace vp::tools {

int Codeimp(int argc, char **argv) {
  using namespace vp;
  if (Start(argc, argv, Usage, Version)) return 0;
  Out("\n");
  Out("Adds the codes of CODES.TXT to 10CODES.DAT and 25CODES.DAT.\n");
  Out("\n");

  // CODES.TXT first: a run in the wrong directory leaves no code files.
  static dos::TextReader input;
  dos::OpenTextOrFail(input, "CODES.TXT");

  Tens.Count = TwentyFives.Count = 0;
  OpenCodeFile(Tens.File, "10CODES.DAT");
  OpenCodeFile(TwentyFives.File, "25CODES.DAT");

  unsigned long count10 = 0, count25 = 0;
  String line;
  do {
    dos::ReadLine(input, line);
    Out("Code - ");
    safeprint::Print(stdout, line.View());
    // On a terminal a shorter line must not leave the tail of a longer one.
    if (safeprint::IsTerminal(stdout)) Out("\x1b[K");
    Out("\r");
    if (line.Size() >= 10) {
      std::string_view marker = line.View().substr(8, 2);
      if (marker == "10") {
        Append(Tens, line.View().substr(0, 10));
        ++count10;
      } else if (marker == "25") {
        Append(TwentyFives, line.View().substr(0, 10));
        ++count25;
      }
    }
    if (program::SignalPending()) {
      // The codes shown so far go in whole; then the signal ends the run.
      Flush(Tens);
      Flush(TwentyFives);
      program::CheckSignals();
    }
  } while (!dos::TextEof(input));
  dos::CloseText(input);
  Flush(Tens);
  Flush(TwentyFives);
  dos::CloseRecords(Tens.File);
  dos::CloseRecords(TwentyFives.File);

  std::printf("\nTotals - 10.00:%lu, 25.00:%lu.\n", count10, count25);
  program::Halt(program::ExitNormal);
}

} // namespace vp::tools
