// What the local screen model holds, read back as text for comparisons.
#ifndef VERIPORT_TESTS_SUPPORT_SCREEN_MODEL_H
#define VERIPORT_TESTS_SUPPORT_SCREEN_MODEL_H

#include <cstdint>
#include <string>

#include "platform/screen/console.h"

namespace vpt {

// The characters of `row` from column `from` to `to` (1-based, both
// included), blanks kept.
inline std::string RowText(int row, int from = 1, int to = vp::console::Columns) {
  std::string s;
  for (int col = from; col <= to && col <= vp::console::Columns; ++col)
    s += static_cast<char>(vp::console::CellAt(col, row).Char);
  return s;
}

// Trailing blanks cut.
inline std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// A whole row without its trailing blanks.
inline std::string TrimmedRow(int row) {
  return Trimmed(RowText(row));
}

inline std::uint8_t AttrAt(int col, int row) {
  return vp::console::CellAt(col, row).Attr;
}

} // namespace vpt

#endif
