// Block quotes and lists (bulleted, numbered and definition lists): the lines that belong
// to a container are gathered without their prefixes and parsed again as blocks.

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
  const size_t n = data.size();
  size_t item_indent = 0;
  if (n > 0 && data[0] == '\t') {
    item_indent = 4;
  } else {
    while (item_indent < 3 && item_indent < n && data[item_indent] == ' ') ++item_indent;
  }

  size_t i = uliPrefix(data);
  if (i == 0) i = oliPrefix(data);
  if (i == 0) {
    i = dliPrefix(data);
    if (i > 0) flags &= ~kItemTerm;
  }
  if (i == 0) {
    if (!(flags & kListDefinition)) return 0;
    flags |= kItemTerm;  // a line without a prefix in a definition list is a term
  }

  while (i < n && data[i] == ' ') ++i;
  size_t line = i;
  while (i > 0 && i < n && data[i - 1] != '\n') ++i;
  std::string raw(data.substr(line, i - line));
  line = i;

  bool blank = false;
  size_t sublist = 0;
  char fence_char = 0;
  size_t fence_len = 0;

  while (line < n) {
    i = nextLine(data, line);
    std::string_view whole = data.substr(line, i - line);

    if (isEmpty(whole) > 0) {
      if (fence_len != 0) {
        raw.push_back('\n');  // blank lines inside a fenced block stay in it
      } else {
        blank = true;
      }
      line = i;
      continue;
    }

    size_t indent = 0, indent_index = 0;
    if (data[line] == '\t') {
      indent_index = 1;
      indent = 4;
    } else {
      while (indent < 4 && line + indent < i && data[line + indent] == ' ') ++indent, ++indent_index;
    }
    std::string_view chunk = data.substr(line + indent_index, i - line - indent_index);

    // Fenced code: its lines are taken verbatim. An opening fence that is not indented
    // into the item ends the list, as it would end a paragraph.
    {
      char mc = 0;
      size_t ml = 0;
      size_t f = isFenceLine(chunk, nullptr, fence_char, fence_len, &mc, &ml);
      if (f > 0) {
        if (fence_len == 0) {
          if (indent <= item_indent || (blank && indent < 4)) {
            flags |= kItemEndOfList;
            break;
          }
          if (blank) {
            raw.push_back('\n');
            raw.push_back('\n');
            flags |= kItemContainsBlock;
            blank = false;
          } else if (sublist == 0) {
            sublist = raw.size();  // the item's text, then the code block
          }
          fence_char = mc;
          fence_len = ml;
        } else {
          fence_char = 0;
          fence_len = 0;
        }
        raw.append(chunk);
        line = i;
        continue;
      }
      if (fence_len != 0) {
        raw.append(chunk);
        line = i;
        continue;
      }
    }

    bool is_item = (uliPrefix(chunk) > 0 && !isHRule(chunk)) || oliPrefix(chunk) > 0 ||
                   dliPrefix(chunk) > 0;
    if (is_item) {
      // A nested list must be indented more than the item; otherwise this is the next item
      // of this list or the start of another list.
      if (indent <= item_indent) {
        if (listTypeChanged(chunk, flags)) {
          flags |= kItemEndOfList;
        } else if (blank) {
          flags |= kItemContainsBlock;
        }
        break;
      }
      if (blank) flags |= kItemContainsBlock;
      if (sublist == 0) {
        sublist = raw.size();
        if (dliPrefix(chunk) > 0 && !raw.empty()) {
          // The term of a nested definition list is the line before.
          size_t p = raw.size() >= 2 ? raw.rfind('\n', raw.size() - 2) : std::string::npos;
          sublist = p == std::string::npos ? 0 : p + 1;
        }
      }
    } else if (isPrefixHeading(chunk)) {
      if (blank && indent < 4) {
        flags |= kItemEndOfList;
        break;
      }
      flags |= kItemContainsBlock;
    } else if (blank && indent < 4) {
      // After a blank line only lines indented by four columns continue the item.
      if ((flags & kListDefinition) && i + 1 < n) {
        size_t next = skipUntilChar(data, i, '\n');
        while (next + 1 < n && data[next] == '\n') ++next;
        if (data[i] != ':' && next + 1 < n && data[next] != ':') flags |= kItemEndOfList;
      } else {
        flags |= kItemEndOfList;
      }
      break;
    } else if (blank) {
      raw.push_back('\n');
      flags |= kItemContainsBlock;
    }

    if (blank) {
      blank = false;
      raw.push_back('\n');
    }
    raw.append(chunk);
    line = i;
  }

  NodeKind kind = NodeKind::ListItem;
  if (flags & kListDefinition) {
    kind = (flags & kItemTerm) ? NodeKind::DefinitionTerm : NodeKind::DefinitionData;
  }
  Node* item = newNode(kind, list);
  std::string_view text = keep(raw);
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
  return line;
}

}  // namespace davsite::markdown::internal
