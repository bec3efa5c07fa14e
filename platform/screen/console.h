// The local console: an 80 x 25 PC text screen kept in memory.
//
// Everything the sysop sees is drawn into this screen model first. When
// there is a sysop's terminal (VERIPORT_CONSOLE's device, else standard
// output's terminal), the model is mirrored on it: code page 437 glyphs as
// UTF-8, the 16 colours and blink as SGR, and only the cells that changed
// since the last drawing. The terminal only ever receives these sequences
// of ours; no byte from a caller or a file reaches it raw. It never holds
// the program up: what it cannot take now it gets later, brought up to
// date from the model.
//
// Positions are 1-based. Cursor positions are relative to the text window;
// PutCells and the rectangle operations use whole-screen positions.
#ifndef VERIPORT_PLATFORM_CONSOLE_H
#define VERIPORT_PLATFORM_CONSOLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/screen/cells.h"
#include "platform/screen/cp437.h"

namespace vp::console {

// The one screen of the program.
extern Screen TheScreen;

// Before Init, in a program whose standard output carries a caller's
// line: the local console is then never standard output, only the device
// VERIPORT_CONSOLE names, or none.
void NeverStdout();
// Sets up the screen model (grey on black, blank, whole-screen window) and,
// when there is a sysop's terminal, the mirror: the terminal is cleared
// and drawn in its main screen (so the last notice stays visible after the
// program ends, as on DOS), and restored at every program end, signals
// included. A terminal smaller than 80 x 25 shows both status-bar rows and
// the cursor's row, cut at its right edge. Tools that print plain lines
// never call it.
void Init();
// True after Init.
bool Active();
// True when a terminal mirrors the screen; false means no sysop's terminal.
bool Mirrored();
// Leaves the terminal as it was before Init (called at program end).
void Restore();
// A line drawn when the program ends, after the other end-of-program hooks
// and just before the terminal is given back: a run-time error report
// must survive the session's end, which clears the local screen. Without a
// terminal it goes to standard error as plain text.
void ShowAtEnd(std::string_view line);
// A notice the sysop's screen shows with "■ " before it: without a
// terminal it goes to standard error in the same form, so that the log a
// BBS keeps of a door's standard error says why the door ended.
void NoticeWithoutTerminal(std::string_view text);

// Draws what changed on the terminal. Cheap when nothing changed; output
// operations call it at most every 50 ms, waits call it always.
void Flush();
// Output draws at most this often (waits for a key draw at once).
constexpr int DrawIntervalMs = 50;
// Flush when the last drawing is older than DrawIntervalMs.
void FlushIfDue();
// When a drawing the terminal could not take all of is tried again
// (clock::Millis), -1 when nothing is held back.
std::int64_t FlushDueAt();

// ---- Cursor output inside the window ----

// Draws the byte at the cursor in the current colour and advances. BEL
// beeps, BS moves left (not past the window's left edge), CR goes to the
// window's first column, LF moves down (scrolling at the bottom); every
// other byte is drawn as its glyph, wrapping at the window's right edge and
// scrolling the window at its bottom.
void WriteChar(std::uint8_t ch);
void Write(std::string_view text);
// WriteChar of each byte, for bytes with no control meaning to WriteChar
// (none of BEL, BS, LF, CR): a row's worth of cells at a time.
void WriteRun(const std::uint8_t *bytes, std::size_t n);
// CR LF.
void WriteLine(std::string_view text = {});

// The cursor goes to the new window's top left.
void SetWindow(int left, int top, int right, int bottom);
// Moves the window's right edge (the display-file trick that writes the
// screen's last cell without scrolling: widen to 81, write, set back).
void SetWindowRight(int right);
// Window-relative; a position outside the window leaves the cursor alone.
void GotoXY(int x, int y);
int WhereX();
int WhereY();
void ClearWindow(); // current colour, cursor to the window's top left
void ClearToEol();  // from the cursor to the window's right edge
void InsertLine();  // at the cursor's row; the window's last row is lost
void DeleteLine();  // at the cursor's row; a blank row enters at the bottom

// ---- Colours ----
void SetAttr(std::uint8_t attr);
std::uint8_t GetAttr();
void TextColor(int fg);      // 0-15; clears blink
void TextBackground(int bg); // 0-7
void BrightOn();
void BrightOff();

// ---- Direct cell access (status bar, window kit) ----

// Writes the characters from (col, row) on, each in `attr`, without moving
// the cursor and without regard to the window; past column 80 the text
// runs on into the next row, and stops after the screen's last cell.
void PutCells(int col, int row, std::uint8_t attr, std::string_view text);
Cell CellAt(int col, int row);
// Copies a rectangle of cells out or back (the window kit saves what a
// window covers). `cells` holds (right-left+1)*(bottom-top+1) cells.
void SaveRect(int left, int top, int right, int bottom, Cell *cells);
void RestoreRect(int left, int top, int right, int bottom, const Cell *cells);
// Moves the rows of the rectangle up by one; its bottom row is blanked in
// the colours it had.
void ScrollRectUp(int left, int top, int right, int bottom);

// ---- Speaker ----
void Beep();
void SpeakerOff();

} // namespace vp::console

#endif
