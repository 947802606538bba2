// Pipe tables: a header line, an underline of dashes with optional alignment colons, and
// body rows while lines hold a '|'.
#include <cstring>

#include "internal/arena.h"
#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {

// A table starts at an underline row: after a paragraph whose last line is the header row
// (the paragraph's other lines stay a paragraph), or alone (a table without a head).
bool Parser::tableStart() {
  std::string_view rest = line_.substr(nonspace_);
  if (rest.find('-') == std::string_view::npos) return false;
  Open& c = open_[matched_];
  bool has_header = false;
  Node* t = nullptr;
  if (c.node->kind == NodeKind::Paragraph) {
    size_t nl;
    std::string_view header = lastLine(c.content(), &nl);
    if (header.find('|') == std::string_view::npos) return false;
    std::string& both = table_scratch_;
    both.clear();
    both.append(header).push_back('\n');
    both.append(rest).push_back('\n');
    if (tableHeader(both, table_columns_, has_header) != both.size()) return false;
    std::string_view kept = keep(both);
    t = addTable(splitOffLastLine(c, nl), kept, table_columns_, has_header);
  } else {
    if (rest.find('|') == std::string_view::npos || !isContainer(c.node->kind)) return false;
    // The line with its line feed, which the text always has after each line.
    std::string_view one(rest.data(), rest.size() + 1);
    if (tableHeader(one, table_columns_, has_header) != one.size()) return false;
    closeUnmatched();
    t = addTable(open_.back().node, one, table_columns_, has_header);
  }
  Open& b = open_.emplace_back();
  b.node = t;
  b.columns = table_columns_;
  b.body = newNode(NodeKind::TableBody, t);
  matched_ = open_.size() - 1;
  return true;
}

void Parser::addTableRow(Open& b) {
  // Cells are slices of the text itself, which lives as long as the document.
  tableRow(line_.substr(nonspace_), b.columns, false, newNode(NodeKind::TableRow, b.body));
}

Node* Parser::addTable(Node* parent, std::string_view data, const std::vector<Align>& columns, bool has_header) {
  Node* t = newNode(NodeKind::Table, parent);
  if (has_header) {
    Node* head = newNode(NodeKind::TableHead, t);
    tableRow(data.substr(0, skipCharN(data, data.find('\n'), '\n', 1)), columns, true,
             newNode(NodeKind::TableRow, head));
  }
  return t;
}

size_t Parser::tableHeader(std::string_view data, std::vector<Align>& columns, bool& has_header_out) {
  size_t i = 0;
  size_t col_count = 1;
  bool underline = true;
  bool empty_fields = true;
  const size_t n = data.size();
  {
    // Most lines hold no pipe at all.
    const void* nl = std::memchr(data.data(), '\n', n);
    size_t line_len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data.data()) : n;
    if (!std::memchr(data.data(), '|', line_len)) return 0;
  }
  for (; i < n && data[i] != '\n'; ++i) {
    char c = data[i];
    if (c == '|' && !isBackslashEscaped(data, i)) ++col_count;
    if (c != '-' && c != ' ' && c != ':' && c != '|') underline = false;
    if (c != ' ' && c != '|') empty_fields = false;
  }
  if (col_count == 1) return 0;

  size_t j = skipCharN(data, i, '\n', 1);
  std::string_view header = data.substr(0, j);
  if (data[0] == '|') --col_count;
  {
    size_t len = header.size();
    while (len > 0 && (header[len - 1] == '\n' || header[len - 1] == ' ')) --len;
    if (len > 2 && header[len - 1] == '|' && !isBackslashEscaped(header, len - 1)) --col_count;
  }
  bool has_header = true;
  if (underline && !empty_fields) {
    // The first line is itself an underline: a table without a head.
    has_header = false;
    i = 0;
  } else {
    ++i;
  }
  if (i >= n || col_count == 0) return 0;
  columns.assign(col_count, Align::None);

  if (data[i] == '|' && !isBackslashEscaped(data, i)) ++i;
  i = skipChar(data, i, ' ');
  size_t col = 0;
  while (i < n && data[i] != '\n') {
    if (col >= col_count) return 0;
    int dashes = 0;
    bool left = false, right = false;
    if (data[i] == ':') {
      ++i;
      left = true;
      ++dashes;
    }
    while (i < n && data[i] == '-') ++i, ++dashes;
    if (i < n && data[i] == ':') {
      ++i;
      right = true;
      ++dashes;
    }
    while (i < n && data[i] == ' ') ++i;
    if (i == n) return 0;
    columns[col] = left && right ? Align::Center : left ? Align::Left : right ? Align::Right : Align::None;
    if (dashes < 3) return 0;
    if (data[i] == '|' && !isBackslashEscaped(data, i)) {
      ++col;
      ++i;
      while (i < n && data[i] == ' ') ++i;
      if (col >= col_count && i < n && data[i] != '\n') return 0;
    } else if (col + 1 < col_count) {
      return 0;
    } else if (data[i] == '\n') {
      ++col;
    } else {
      return 0;
    }
  }
  if (col != col_count) return 0;

  has_header_out = has_header;
  return skipCharN(data, i, '\n', 1);
}

void Parser::tableRow(std::string_view data, const std::vector<Align>& columns, bool header, Node* row) {
  size_t i = 0;
  const size_t n = data.size();
  if (n > 0 && data[0] == '|') ++i;
  size_t col = 0;
  for (; col < columns.size() && i < n; ++col) {
    while (i < n && data[i] == ' ') ++i;
    size_t cell_start = i;
    // A leading code span may hold pipes.
    if (i < n && data[i] == '`') {
      size_t nb = skipChar(data, i, '`') - i;
      bool found;
      size_t k = findBacktickRun(data, i + nb, nb, &found);
      if (found && k > i + nb) i = k - 1;
    }
    while (i < n && (data[i] != '|' || isBackslashEscaped(data, i)) && data[i] != '\n') ++i;
    size_t cell_end = i;
    ++i;  // past the end-of-cell marker
    while (cell_end > cell_start && data[cell_end - 1] == ' ') --cell_end;
    Node* cell = newNode(NodeKind::TableCell, row);
    cell->header = header;
    cell->align = columns[col];
    cell->literal = data.substr(cell_start, cell_end - cell_start);
    inline_blocks_.push_back(cell);
  }
  // Short rows get empty cells, up to a bound that keeps the output linear in the input.
  for (; col < columns.size() && padded_cells_ < padded_limit_; ++col, ++padded_cells_) {
    Node* cell = newNode(NodeKind::TableCell, row);
    cell->header = header;
    cell->align = columns[col];
  }
}

}  // namespace davsite::markdown::internal
