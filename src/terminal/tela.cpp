/*
 * Keeps the screen as one byte string per row, each exactly cols bytes long, plus a cursor row and
 * column. Writes go through Put, which wraps and scrolls, while the clearing and moving operations
 * edit cells or the cursor directly. The column may equal cols after a write, so the methods that
 * index by it clamp it first.
 */
#include "terminal/tela.h"

#include <algorithm>

namespace zevo::tela {

Display::Display(int rows, int cols) : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)) {
  cells_.assign(rows_, Bytes(cols_, ' '));
}

void Display::Clear() {
  for (auto& r : cells_) r.assign(cols_, ' ');
  row_ = 0;
  col_ = 0;
}

void Display::SetCursor(int row, int col) {
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
}

void Display::MoveCursor(int drow, int dcol) {
  // The column is clamped first because it may be one past the end after a write. For example, at
  // column 20 of 20, a move of -1 lands on 18, not 19.
  SetCursor(row_ + drow, std::min(col_, cols_ - 1) + dcol);
}

void Display::ScrollUp() {
  // Every row moves up one: the top row is dropped and a blank one is added at the bottom, and the
  // cursor stays where it is.
  cells_.erase(cells_.begin());
  cells_.push_back(Bytes(cols_, ' '));
}

void Display::Put(uint8_t ch) {
  // The wrap is deferred to the next character, so filling the last cell of the last row does not
  // scroll until something more is written.
  if (col_ >= cols_) {
    col_ = 0;
    if (row_ + 1 >= rows_) {
      ScrollUp();
    } else {
      ++row_;
    }
  }
  cells_[row_][col_] = static_cast<char>(ch);
  ++col_;
  if (OnPut) OnPut(ch);
}

void Display::WriteText(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    if (b == 0x08) {
      Backspace();
    } else if (b >= 0x20 && b != 0x7F) {
      Put(b);
    }
  }
}

void Display::Backspace() {
  if (col_ > 0) {
    --col_;
  } else if (row_ > 0) {
    --row_;
    col_ = cols_ - 1;
  } else {
    // At the top-left cell Backspace does nothing and blanks no cell.
    return;
  }
  cells_[row_][col_] = ' ';
}

void Display::LineFeed() {
  if (row_ + 1 >= rows_) {
    ScrollUp();
  } else {
    ++row_;
  }
  // A pending-wrap column is pulled back to the last column.
  col_ = std::min(col_, cols_ - 1);
}

void Display::ClearToEndOfLine() {
  // When the column is one past the end, the loop starts at cols and clears nothing.
  for (int c = std::min(col_, cols_); c < cols_; ++c) cells_[row_][c] = ' ';
}

void Display::ClearToEndOfScreen() {
  ClearToEndOfLine();
  for (int r = row_ + 1; r < rows_; ++r) cells_[r].assign(cols_, ' ');
}

void Display::ClearRow(int row) {
  if (row >= 0 && row < rows_) cells_[row].assign(cols_, ' ');
}

Bytes Display::RowBytes(int row) const {
  if (row < 0 || row >= rows_) return Bytes();
  return cells_[row];
}

std::string Display::RowText(int row) const { return FromWin1252(RowBytes(row)); }

std::string Display::Render() const {
  std::string border = "+" + std::string(cols_, '-') + "+\n";
  std::string out = border;
  for (int r = 0; r < rows_; ++r) out += "|" + RowText(r) + "|\n";
  out += border;
  out += "cursor " + std::to_string(row_ + 1) + "," + std::to_string(col_ + 1) + "\n";
  return out;
}

}  // namespace zevo::tela
