#include "door/helpers.h"

#include "runtime/output.h"

namespace vp {

void PrintCentred(std::string_view text) {
  int visible = static_cast<int>(StripPipeCodes(text).Size());
  int pad = 40 - visible / 2;
  String line;
  for (int i = 0; i < pad; ++i)
    line += ' ';
  line += text;
  PrintLine(line.View());
}

String StripPipeCodes(std::string_view text) {
  String s(text);
  // A '|' takes the two characters after it whatever they are, another
  // '|' included, so each search starts afresh.
  for (;;) {
    std::string_view v = s.View();
    std::size_t at = v.find('|');
    if (at == std::string_view::npos) return s;
    String rest(v.substr(0, at));
    if (at + 3 < v.size()) rest += v.substr(at + 3);
    s = rest;
  }
}

String IntToText(std::int16_t n) {
  return NumberText(n);
}

void NewLine() {
  WriteRaw("\n\r");
}

} // namespace vp
