#pragma once
// A character display of a micro-terminal: a grid of Windows-1252 bytes with a
// cursor. The terminal simulator shows it, and the terminal server keeps one
// per connection from the bytes it sends, so both see the same screen.
// Not thread-safe; the owner serialises access. Its size is fixed at
// construction (rows x cols bytes), whatever it is fed.
//
// Cursor rules: positions are 0-based inside this class. Writing a character
// at the last column leaves the cursor one past the end of the line; the next
// character wraps to the start of the following line, and wrapping past the
// last line scrolls the display up by one line. Backspace is destructive: it
// moves the cursor one cell back (to the end of the previous line from a line
// start) and blanks that cell.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"

namespace zevo::tela {

class Display {
 public:
  Display(int rows, int cols);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }

  // Blanks every cell and puts the cursor at the top-left cell.
  void Clear();
  // Moves the cursor, clamping row to 0..Rows-1 and col to 0..Cols-1.
  void SetCursor(int row, int col);
  // Moves the cursor by a signed offset, clamped like SetCursor.
  void MoveCursor(int drow, int dcol);
  // Writes one printable byte at the cursor and advances it.
  void Put(uint8_t ch);
  // Writes text: BS is a backspace, other bytes below 0x20 and DEL are ignored.
  void WriteText(std::string_view text);
  void Backspace();
  // Cursor down one line, same column; at the last line the display scrolls.
  void LineFeed();
  void CarriageReturn() { col_ = 0; }
  void ClearToEndOfLine();
  void ClearToEndOfScreen();
  // Blanks one row (0-based) without moving the cursor.
  void ClearRow(int row);

  // The bytes of one row (0-based), exactly Cols() long.
  Bytes RowBytes(int row) const;
  // One row as UTF-8 text with trailing blanks kept.
  std::string RowText(int row) const;
  // The display framed in a box, one line per row, UTF-8, with the cursor.
  std::string Render() const;

  // Called with every byte that Put writes (tests and the load generator use
  // it to see an echo arrive).
  std::function<void(uint8_t)> OnPut;

 private:
  void ScrollUp();
  int rows_;
  int cols_;
  int row_ = 0;
  int col_ = 0;  // may equal cols_: the next Put wraps first
  std::vector<Bytes> cells_;
};

}  // namespace zevo::tela
