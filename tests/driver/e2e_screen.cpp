// Test support: the terminal screen model (see e2e_screen.h).
#include "e2e_screen.h"

#include <algorithm>
#include <cstdlib>

namespace e2e {

// A cell is a string rather than a char, so a UTF-8 character of several bytes still takes up one
// column.
ScreenModel::ScreenModel(int columns, int rows)
    : columns_(columns),
      rows_(rows),
      screen_(static_cast<size_t>(rows),
              std::vector<std::string>(static_cast<size_t>(columns), " ")) {}

std::vector<std::string>& ScreenModel::rowCells(int row) {
  return screen_[static_cast<size_t>(row)];
}

// On the bottom row the cursor stays and the text moves: the top row's cells are joined into
// scrolled_ and a blank row comes in below, so screen_ keeps its rows_ rows. lines() later puts
// scrolled_ ahead of the screen.
void ScreenModel::lineFeed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  std::string text;
  for (const std::string& cell : screen_.front()) text += cell;
  scrolled_.push_back(text);
  screen_.erase(screen_.begin());
  screen_.emplace_back(static_cast<size_t>(columns_), " ");
}

// A cell written at the last column leaves the cursor there; the next one
// wraps first, as terminals with automatic margins do.
void ScreenModel::put(const std::string& cell) {
  if (wrapPending_) {
    wrapPending_ = false;
    column_ = 0;
    lineFeed();
  }
  rowCells(row_)[static_cast<size_t>(column_)] = cell;
  if (column_ + 1 < columns_)
    ++column_;
  else
    wrapPending_ = true;
}

void ScreenModel::control(char final, const std::string& parameters) {
  if (!parameters.empty() && parameters[0] == '?') return;  // private modes: cursor shown or hidden
  // atoi stops at a ';', so only the first parameter counts. A missing one gives 0, which the
  // cursor moves raise to 1 and the erasures take as from the cursor on.
  int n = parameters.empty() ? 0 : std::atoi(parameters.c_str());
  wrapPending_ = false;
  auto clearCells = [this](int row, int from, int to) {
    for (int c = std::max(from, 0); c < std::min(to, columns_); ++c)
      rowCells(row)[static_cast<size_t>(c)].assign(1, ' ');
  };
  switch (final) {
    case 'A':
      row_ = std::max(0, row_ - std::max(n, 1));
      break;
    case 'B':
      row_ = std::min(rows_ - 1, row_ + std::max(n, 1));
      break;
    case 'C':
      column_ = std::min(columns_ - 1, column_ + std::max(n, 1));
      break;
    case 'D':
      column_ = std::max(0, column_ - std::max(n, 1));
      break;
    case 'K':
      if (n == 0)
        clearCells(row_, column_, columns_);
      else if (n == 1)
        clearCells(row_, 0, column_ + 1);
      else
        clearCells(row_, 0, columns_);
      break;
    case 'J':
      if (n == 0) {
        clearCells(row_, column_, columns_);
        for (int r = row_ + 1; r < rows_; ++r) clearCells(r, 0, columns_);
      } else {
        for (int r = 0; r < rows_; ++r) clearCells(r, 0, columns_);
      }
      break;
    case 'm':
      break;
    default:
      // A sequence the model does not know moves nothing on the screen; its text is gathered here
      // instead.
      unknown_.append("ESC[").append(parameters).append(1, final).append(" ");
  }
}

// pending_ outlives the call, so an escape sequence or a UTF-8 character split between two calls
// is completed by the bytes of the next.
void ScreenModel::feed(std::string_view bytes) {
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    if (!pending_.empty()) {
      pending_ += byte;
      if (pending_[0] == '\x1b') {
        // '[' itself lies between 0x40 and 0x7E, so a final byte is looked for from the third byte
        // on. ESC[12A is five bytes long: substr(2, 2) gives "12" and 'A' is the final.
        if (pending_.size() == 2 && byte != '[') {
          unknown_.append("ESC").append(1, byte).append(" ");
          pending_.clear();
        } else if (pending_.size() > 2 && c >= 0x40 && c <= 0x7E) {
          control(byte, pending_.substr(2, pending_.size() - 3));
          pending_.clear();
        }
        continue;
      }
      auto lead = static_cast<unsigned char>(pending_[0]);
      // The lead byte gives the length: 0xE2 means three bytes, which reach put() together as one
      // cell.
      size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (pending_.size() == length) {
        put(pending_);
        pending_.clear();
      }
      continue;
    }
    if (byte == '\x1b' || c >= 0xC0) {
      pending_ = std::string(1, byte);
    } else if (byte == '\r') {
      column_ = 0;
      wrapPending_ = false;
    } else if (byte == '\n') {
      column_ = 0;
      wrapPending_ = false;
      lineFeed();
    } else if (byte == '\b') {
      column_ = std::max(0, column_ - 1);
      wrapPending_ = false;
    } else if (byte == '\t') {
      // A tab writes no cell: it goes from column 3 to 8, from 8 to 16, and no further than the
      // last column.
      column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
    } else if (c >= 0x20) {
      put(std::string(1, byte));
    }
  }
}

void ScreenModel::resize(int columns, int rows) {
  for (auto& row : screen_) row.resize(static_cast<size_t>(columns), " ");
  // Rows leave at the top first, and row_ follows so that the cursor stays on its text. From 24
  // rows to 10 with the cursor on row 20, 14 rows scroll off and it ends on row 6; from row 3,
  // only three do, and the resize below cuts the other 11 from the bottom.
  while (static_cast<int>(screen_.size()) > rows && row_ > 0) {
    std::string text;
    for (const std::string& cell : screen_.front()) text += cell;
    scrolled_.push_back(text);
    screen_.erase(screen_.begin());
    --row_;
  }
  screen_.resize(static_cast<size_t>(rows),
                 std::vector<std::string>(static_cast<size_t>(columns), " "));
  columns_ = columns;
  rows_ = rows;
  row_ = std::min(row_, rows_ - 1);
  column_ = std::min(column_, columns_ - 1);
  wrapPending_ = false;
}

std::vector<std::string> ScreenModel::lines() const {
  std::vector<std::string> out = scrolled_;
  for (const auto& row : screen_) {
    std::string text;
    for (const std::string& cell : row) text += cell;
    out.push_back(text);
  }
  // For a line of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole line
  // is erased.
  for (std::string& line : out) line.erase(line.find_last_not_of(' ') + 1);
  // Empty lines at the end are dropped, but not below this count, so those the cursor has moved
  // past stay.
  size_t keep = static_cast<size_t>(cursorLine());
  while (out.size() > keep && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace e2e
