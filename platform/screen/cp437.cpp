// Code page 437 as the sysop's terminal shows it.
#include "platform/screen/cp437.h"

namespace vp::console {

namespace {

// Control bytes get the PC's picture glyphs, as its text screen showed them.
// Byte 0 is drawn as a blank.
const char *const Glyphs[256] = {
    " ", "☺", "☻",  "♥",      "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
    "↕", "‼", "¶",  "§",      "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
    "$", "%", "&",  "'",      "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
    "6", "7", "8",  "9",      ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
    "H", "I", "J",  "K",      "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
    "Z", "[", "\\", "]",      "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
    "l", "m", "n",  "o",      "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
    "~", "⌂", "Ç",  "ü",      "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä",  "Å",
    "É", "æ", "Æ",  "ô",      "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",  "í",
    "ó", "ú", "ñ",  "Ñ",      "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓",  "│",
    "┤", "╡", "╢",  "╖",      "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
    "╞", "╟", "╚",  "╔",      "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
    "╪", "┘", "┌",  "█",      "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",
    "Ω", "δ", "∞",  "φ",      "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·",  "√",
    "ⁿ", "²", "■",  "\u00a0",
};

} // namespace

std::string_view Glyph(std::uint8_t ch) {
  // The table has 256 entries, so no byte can index past it. The view points at a string literal
  // and stays valid for the whole run.
  return Glyphs[ch];
}

std::size_t Utf8Length(std::uint8_t lead) {
  // C0 and C1 are left out because they could only start overlong forms; ASCII and continuation
  // bytes also end at 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::uint32_t Utf8Value(const std::uint8_t *bytes, std::size_t n) {
  static const std::uint32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The lead keeps its low 5, 4 or 3 bits and each later byte adds six: E2 96 A0 gives 2, 0x96,
  // then 0x25A0 (■). Continuation bytes are not checked here; FeedUtf8 admits only 80 to BF.
  std::uint32_t cp = bytes[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i)
    cp = (cp << 6) | (bytes[i] & 0x3F);
  // The test of n comes first, as it keeps Least from being read past its end. E0 80 80 gives 0,
  // below 0x800, so it is refused as overlong.
  if (n > 4 || cp < Least[n] || (cp >= 0xD800 && cp <= 0xDFFF)) return NotUnicode;
  return cp;
}

std::uint8_t FromUnicode(std::uint32_t cp) {
  static std::uint32_t Upper[128];
  static bool Built = false;
  // Built from Glyphs on the first call, so both directions agree. Utf8Value's masks need each
  // upper glyph to be two bytes or longer.
  if (!Built) {
    for (int i = 0; i < 128; ++i) {
      std::string_view g = Glyph(static_cast<std::uint8_t>(128 + i));
      Upper[i] = Utf8Value(reinterpret_cast<const std::uint8_t *>(g.data()), g.size());
    }
    Built = true;
  }
  // U+00E9 (é) matches at index 2 and gives 130. NotUnicode equals no entry, so a malformed
  // sequence gives 0 and FeedUtf8 drops it.
  for (int i = 0; i < 128; ++i)
    if (Upper[i] == cp) return static_cast<std::uint8_t>(128 + i);
  return 0;
}

} // namespace vp::console
