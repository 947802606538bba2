// Block quotes and lists (bulleted, numbered and definition lists): the lines that belong
// to a container are gathered without their prefixes and parsed again as blocks.

#include <optional>
#include <string>

#include "markdown/arena.h"
#include "markdown/parser.h"
#include "markdown/scan.h"

namespace davsite::markdown::internal {
namespace {

// A quote ends at a blank line that is followed by a line that is neither blank nor quoted.
bool terminateBlockquote(std::string_view data, size_t beg, size_t end) {
  if (isEmpty(data.substr(beg)) == 0) return false;
  if (end >= data.size()) return true;
  return quotePrefix(data.substr(end)) == 0 && isEmpty(data.substr(end)) == 0;
}

bool listTypeChanged(std::string_view chunk, unsigned flags) {
  if (dliPrefix(chunk) > 0 && !(flags & kListDefinition)) return true;
  if (oliPrefix(chunk) > 0 && !(flags & kListOrdered)) return true;
  if (uliPrefix(chunk) > 0 && (flags & (kListOrdered | kListDefinition))) return true;
  return false;
}

// End of the marker that starts an item of this list, with the term flag of definition
// lists updated; nullopt when data starts no item. In a definition list a line without a
// marker is a term, whose text starts at 0.
std::optional<size_t> itemMarker(std::string_view data, unsigned& flags) {
  size_t i = uliPrefix(data);
  if (i == 0) i = oliPrefix(data);
  if (i == 0) {
    i = dliPrefix(data);
    if (i > 0) flags &= ~kItemTerm;
  }
  if (i == 0) {
    if (!(flags & kListDefinition)) return std::nullopt;
    flags |= kItemTerm;
  }
  return i;
}

// Gathers the lines of one list item without their prefixes: the rest of the marker's line,
// then every line that continues the item. Sets kItemContainsBlock on the flags when the
// item holds more than one paragraph, and kItemEndOfList when the line that ends the item
// ends the list as well.
class ItemLines {
 public:
  ItemLines(std::string_view data, unsigned& flags) : data_(data), flags_(flags) {
    if (!data.empty() && data[0] == '\t') {
      item_indent_ = 4;
    } else {
      while (item_indent_ < 3 && item_indent_ < data.size() && data[item_indent_] == ' ') ++item_indent_;
    }
  }

  // Gathers the item whose marker ends at marker_end; returns where the item ends in data.
  size_t gather(size_t marker_end) {
    size_t line = firstLine(marker_end);
    while (line < data_.size()) {
      const size_t end = nextLine(data_, line);
      if (isEmpty(data_.substr(line, end - line)) > 0) {
        blankLine();
      } else if (!takeLine(line, end)) {
        break;
      }
      line = end;
    }
    return line;
  }

  // The gathered text.
  const std::string& raw() const { return raw_; }
  // Where the nested list or code block starts in raw(); 0 when there is none.
  size_t sublist() const { return sublist_; }

 private:
  enum class Fence { None, Taken, EndsList };

  // Takes the text after the marker and the spaces that follow it, to the end of the line.
  size_t firstLine(size_t i) {
    const size_t n = data_.size();
    while (i < n && data_[i] == ' ') ++i;
    const size_t start = i;
    while (i > 0 && i < n && data_[i - 1] != '\n') ++i;
    raw_.assign(data_.substr(start, i - start));
    return i;
  }

  // Blank lines inside a fenced block stay in it; elsewhere they are held back until the
  // next line shows whether the item goes on.
  void blankLine() {
    if (fence_len_ != 0) {
      raw_.push_back('\n');
    } else {
      blank_ = true;
    }
  }

  // Takes the non-blank line [line, end) into the item; false when it ends the item.
  bool takeLine(size_t line, size_t end) {
    // Up to four columns of indent are removed; a tab counts as four.
    size_t indent = 0, indent_bytes = 0;
    if (data_[line] == '\t') {
      indent_bytes = 1;
      indent = 4;
    } else {
      while (indent < 4 && line + indent < end && data_[line + indent] == ' ') ++indent, ++indent_bytes;
    }
    std::string_view chunk = data_.substr(line + indent_bytes, end - line - indent_bytes);
    switch (fenceLine(chunk, indent)) {
      case Fence::Taken: return true;
      case Fence::EndsList: return false;
      case Fence::None: break;
    }
    if (!continues(chunk, indent, end)) return false;
    if (blank_) {
      blank_ = false;
      raw_.push_back('\n');
    }
    raw_.append(chunk);
    return true;
  }

  // Fenced code: its lines are taken verbatim. An opening fence that is not indented into
  // the item ends the list, as it would end a paragraph.
  Fence fenceLine(std::string_view chunk, size_t indent) {
    char marker_char = 0;
    size_t marker_len = 0;
    if (isFenceLine(chunk, nullptr, fence_char_, fence_len_, &marker_char, &marker_len) == 0) {
      if (fence_len_ == 0) return Fence::None;
      raw_.append(chunk);
      return Fence::Taken;
    }
    if (fence_len_ != 0) {
      fence_char_ = 0;
      fence_len_ = 0;
    } else {
      if (indent <= item_indent_ || (blank_ && indent < 4)) {
        flags_ |= kItemEndOfList;
        return Fence::EndsList;
      }
      if (blank_) {
        raw_.push_back('\n');
        raw_.push_back('\n');
        flags_ |= kItemContainsBlock;
        blank_ = false;
      } else if (sublist_ == 0) {
        sublist_ = raw_.size();  // the item's text, then the code block
      }
      fence_char_ = marker_char;
      fence_len_ = marker_len;
    }
    raw_.append(chunk);
    return Fence::Taken;
  }

  // A line that is neither blank nor fenced code: a nested item, a heading, or text, which
  // after a blank line goes on only when indented by four columns. False when it ends the
  // item; line_end is where the next line starts.
  bool continues(std::string_view chunk, size_t indent, size_t line_end) {
    if ((uliPrefix(chunk) > 0 && !isHRule(chunk)) || oliPrefix(chunk) > 0 || dliPrefix(chunk) > 0) {
      return nestedItem(chunk, indent);
    }
    if (isPrefixHeading(chunk)) {
      if (blank_ && indent < 4) {
        flags_ |= kItemEndOfList;
        return false;
      }
      flags_ |= kItemContainsBlock;
      return true;
    }
    if (blank_ && indent < 4) {
      endAfterBlank(line_end);
      return false;
    }
    if (blank_) {
      raw_.push_back('\n');
      flags_ |= kItemContainsBlock;
    }
    return true;
  }

  // A nested list must be indented more than the item; otherwise this is the next item of
  // this list or the start of another list.
  bool nestedItem(std::string_view chunk, size_t indent) {
    if (indent <= item_indent_) {
      if (listTypeChanged(chunk, flags_)) {
        flags_ |= kItemEndOfList;
      } else if (blank_) {
        flags_ |= kItemContainsBlock;
      }
      return false;
    }
    if (blank_) flags_ |= kItemContainsBlock;
    if (sublist_ == 0) {
      sublist_ = raw_.size();
      if (dliPrefix(chunk) > 0 && !raw_.empty()) {
        // The term of a nested definition list is the line before.
        size_t p = raw_.size() >= 2 ? raw_.rfind('\n', raw_.size() - 2) : std::string::npos;
        sublist_ = p == std::string::npos ? 0 : p + 1;
      }
    }
    return true;
  }

  // Text after a blank line that is not indented ends the item, and the list with it,
  // except in a definition list where the next line, or the first one after the blank
  // lines that follow it, starts with ':'.
  void endAfterBlank(size_t line_end) {
    const size_t n = data_.size();
    if ((flags_ & kListDefinition) && line_end + 1 < n) {
      size_t next = skipUntilChar(data_, line_end, '\n');
      while (next + 1 < n && data_[next] == '\n') ++next;
      if (data_[line_end] != ':' && next + 1 < n && data_[next] != ':') flags_ |= kItemEndOfList;
    } else {
      flags_ |= kItemEndOfList;
    }
  }

  std::string_view data_;
  unsigned& flags_;
  size_t item_indent_ = 0;
  std::string raw_;
  size_t sublist_ = 0;
  bool blank_ = false;
  char fence_char_ = 0;
  size_t fence_len_ = 0;
};

}  // namespace

size_t Parser::quote(std::string_view data, Node* parent, int depth) {
  std::string raw;
  size_t beg = 0, end = 0;
  const size_t n = data.size();
  while (beg < n) {
    end = beg;
    // Whole lines; a fenced block that starts on the line is taken in whole.
    while (end < n && data[end] != '\n') {
      char c = data[end];
      if (c == ' ' || c == '`' || c == '~') {
        if (size_t f = fencedCodeBlock(data.substr(end), nullptr, false); f > 0) {
          end += f - 1;
          break;
        }
      }
      ++end;
    }
    end = skipCharN(data, end, '\n', 1);
    if (size_t pre = quotePrefix(data.substr(beg)); pre > 0) {
      beg += pre;
    } else if (terminateBlockquote(data, beg, end)) {
      break;
    }
    if (end > beg) raw.append(data.substr(beg, end - beg));
    beg = end;
  }
  Node* q = newNode(NodeKind::BlockQuote, parent);
  block(keep(raw), q, depth + 1);
  return end;
}

size_t Parser::list(std::string_view data, Node* parent, unsigned flags, int depth) {
  Node* l = newNode((flags & kListDefinition) ? NodeKind::DefinitionList : NodeKind::List, parent);
  l->ordered = (flags & kListOrdered) != 0;
  bool tight = true;
  size_t i = 0;
  while (i < data.size()) {
    size_t skip = listItem(data.substr(i), flags, l, depth);
    if (flags & kItemContainsBlock) tight = false;
    i += skip;
    if (skip == 0 || (flags & kItemEndOfList)) break;
  }
  l->tight = tight;
  return i;
}

size_t Parser::listItem(std::string_view data, unsigned& flags, Node* list, int depth) {
  const std::optional<size_t> marker = itemMarker(data, flags);
  if (!marker) return 0;
  ItemLines lines(data, flags);
  const size_t end = lines.gather(*marker);
  addItem(keep(lines.raw()), lines.sublist(), flags, list, depth);
  return end;
}

void Parser::addItem(std::string_view text, size_t sublist, unsigned flags, Node* list, int depth) {
  NodeKind kind = NodeKind::ListItem;
  if (flags & kListDefinition) {
    kind = (flags & kItemTerm) ? NodeKind::DefinitionTerm : NodeKind::DefinitionData;
  }
  Node* item = newNode(kind, list);
  if ((flags & kItemContainsBlock) && !(flags & kItemTerm)) {
    if (sublist > 0) {
      block(text.substr(0, sublist), item, depth + 1);
      block(text.substr(sublist), item, depth + 1);
    } else {
      block(text, item, depth + 1);
    }
  } else {
    Node* p = newNode(NodeKind::Paragraph, item);
    p->literal = sublist > 0 ? text.substr(0, sublist) : text;
    inline_blocks_.push_back(p);
    if (sublist > 0) block(text.substr(sublist), item, depth + 1);
  }
}

}  // namespace davsite::markdown::internal
