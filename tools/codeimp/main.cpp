// codeimp: imports the 1-900 codes of CODES.TXT into the door's code files.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/files.h"
#include "platform/program.h"
#include "records/records.h"

namespace {

void Out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// Opens a code file, creating it when it does not exist yet. Only a missing
// file is created: one that exists but cannot be opened keeps its codes.
void OpenCodeFile(vp::dos::RecordFile &f, std::string_view name) {
  using namespace vp;
  int error = dos::FileNotFound;
  if (dos::OpenRecords(f, name, CodeRecordSize, dos::Access::ReadWrite, &error)) return;
  if (error != dos::FileNotFound || !dos::CreateRecords(f, name, CodeRecordSize, &error))
    dos::RunError(error, name);
}

void Append(vp::dos::RecordFile &f, std::string_view code) {
  vp::CodeRecord record = vp::code::Make(code);
  vp::dos::WriteRecord(f, vp::dos::RecordCount(f), record.Bytes, vp::dos::Lock::Exclusive);
}

} // namespace

int main() {
  using namespace vp;
  program::InstallSignalHandlers();
  Out("Code Import Program for Veriport v1.01b.xT\n");
  Out("Adds the codes of CODES.TXT to 10CODES.DAT and 25CODES.DAT.\n");
  Out("\n");

  // The code files first, so that they exist even when CODES.TXT does not.
  dos::RecordFile tens, twentyFives;
  OpenCodeFile(tens, "10CODES.DAT");
  OpenCodeFile(twentyFives, "25CODES.DAT");

  static dos::TextReader input;
  int error = dos::FileNotFound;
  if (!dos::OpenText(input, "CODES.TXT", &error)) dos::RunError(error, "CODES.TXT");

  std::uint16_t count10 = 0, count25 = 0;
  String line;
  do {
    dos::ReadLine(input, line);
    Out("Code - ");
    Out(line.View());
    Out("\r");
    if (line.Size() >= 10) {
      std::string_view marker = line.View().substr(8, 2);
      if (marker == "10") {
        Append(tens, line.View().substr(0, 10));
        ++count10;
      } else if (marker == "25") {
        Append(twentyFives, line.View().substr(0, 10));
        ++count25;
      }
    }
  } while (!dos::TextEof(input));
  dos::CloseText(input);
  dos::CloseRecords(tens);
  dos::CloseRecords(twentyFives);

  std::printf("\nTotals - 10.00:%u, 25.00:%u.\n", static_cast<unsigned>(count10),
              static_cast<unsigned>(count25));
  program::Halt(0);
}
