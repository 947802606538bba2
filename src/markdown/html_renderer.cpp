// The HTML renderer: walks the tree without recursion, calls the hook on entering and on
// leaving every node, and writes each node's markup. Line feeds between block elements
// follow one rule: a block asks for a new line, which is written only when the last piece
// of markup written was not empty.
#include <exception>

#include "internal/entities.h"
#include "internal/escape.h"
#include "internal/heading_id.h"
#include "internal/html_out.h"
#include "internal/inline.h"
#include "internal/smartypants.h"
#include "markdown/markdown.h"

namespace davsite::markdown {
namespace {

using internal::escapeHtml;

bool isItem(const Node* n) {
  return n &&
         (n->kind == NodeKind::ListItem || n->kind == NodeKind::DefinitionTerm || n->kind == NodeKind::DefinitionData);
}
bool isList(const Node* n) { return n && (n->kind == NodeKind::List || n->kind == NodeKind::DefinitionList); }

// Relative destinations open in the same tab.
bool isRelative(std::string_view d) {
  if (d.empty() || d[0] == '#') return true;
  if (d[0] == '/') return d.size() == 1 || d[1] != '/';
  return d.starts_with("./") || d.starts_with("../");
}

class Renderer {
 public:
  Renderer(std::string& out, const RenderHook& hook) : out_(out), hook_(hook) {}

  void walk(Node& root) {
    Node* node = &root;
    bool entering = true;
    const bool hooked = static_cast<bool>(hook_);
    while (node) {
      if (!hooked && entering && node->kind == NodeKind::Text && alt_depth_ == 0 && !node->first_child) {
        // Most nodes: text, written on entering, with nothing to do on leaving.
        text(*node);
        if (node == &root) return;
        if (node->next) {
          node = node->next;
        } else {
          node = node->parent;
          entering = false;
        }
        continue;
      }
      HookResult r;
      if (hooked) {
        r = hook_(out_.release(), *node, entering);
        out_.resume();
      }
      if (!r.handled) render(*node, entering);
      if (r.status == WalkStatus::Terminate) return;
      if (entering) {
        if (r.status != WalkStatus::SkipChildren && node->first_child) {
          node = node->first_child;
        } else {
          entering = false;
        }
        continue;
      }
      if (node == &root) return;
      if (node->next) {
        node = node->next;
        entering = true;
      } else {
        node = node->parent;
      }
    }
  }

 private:
  void outs(std::string_view s) {
    out_.append(s);
    last_len_ = s.size();
  }
  // Markup written piece by piece, never empty: counts as written for cr().
  void marked() { last_len_ = 1; }
  void cr() {
    if (last_len_ > 0) outs("\n");
  }
  void text(const Node& n) {
    if (n.plain) {
      escapeHtml(out_, n.literal);
      return;
    }
    smarty_.process(out_, n.literal);
  }
  void escLink(std::string_view dest) {
    // Most destinations hold no character reference: escape them without a decoded copy.
    if (dest.find('&') == std::string_view::npos) {
      escapeHtml(out_, dest);
    } else {
      escapeHtml(out_, internal::unescapeEntities(dest));
    }
  }

  // Whether the paragraphs of a list item, a term or a definition go without p tags.
  static bool tightItem(const Node* item) {
    if (!isItem(item) || !isList(item->parent)) return false;
    switch (item->kind) {
      case NodeKind::DefinitionTerm: return true;
      case NodeKind::DefinitionData: return item->tight;
      default: return item->parent->tight;
    }
  }

  void render(Node& n, bool entering) {
    if (alt_depth_ > 0) {
      renderAlt(n, entering);
      return;
    }
    switch (n.kind) {
      case NodeKind::Document: break;
      case NodeKind::Paragraph: paragraph(n, entering); break;
      case NodeKind::Heading: heading(n, entering); break;
      case NodeKind::BlockQuote: blockTag(entering, "<blockquote>", "</blockquote>"); break;
      case NodeKind::List:
      case NodeKind::DefinitionList: list(n, entering); break;
      case NodeKind::ListItem:
      case NodeKind::DefinitionTerm:
      case NodeKind::DefinitionData: item(n, entering); break;
      case NodeKind::CodeBlock:
        if (entering) codeBlock(n);
        break;
      case NodeKind::HtmlBlock:
        if (entering) line(n.literal);
        break;
      case NodeKind::HorizontalRule:
        if (entering) line("<hr>");
        break;
      case NodeKind::MathBlock:
        if (entering) literal(n, "<p><span class=\"math display\">\\[", "\\]</span></p>");
        break;
      case NodeKind::Table: blockTag(entering, "<table>", "</table>"); break;
      case NodeKind::TableHead: blockTag(entering, "<thead>", "</thead>"); break;
      case NodeKind::TableBody:
        blockTag(entering, "<tbody>", "</tbody>");
        if (entering && !n.first_child) cr();
        break;
      case NodeKind::TableRow: blockTag(entering, "<tr>", "</tr>"); break;
      case NodeKind::TableCell: tableCell(n, entering); break;
      case NodeKind::Text:
        if (entering) text(n);
        break;
      case NodeKind::Emph: outs(entering ? "<em>" : "</em>"); break;
      case NodeKind::Strong: outs(entering ? "<strong>" : "</strong>"); break;
      case NodeKind::Del: outs(entering ? "<del>" : "</del>"); break;
      case NodeKind::Code:
        if (entering) literal(n, "<code>", "</code>");
        break;
      case NodeKind::Math:
        if (entering) literal(n, "<span class=\"math inline\">\\(", "\\)</span>");
        break;
      case NodeKind::Hardbreak:
        if (!entering) break;
        outs("<br>");
        cr();
        break;
      case NodeKind::HtmlSpan:
        if (entering) outs(n.literal);
        break;
      case NodeKind::Link:
        if (n.link_data) link(n, entering);
        break;
      case NodeKind::Image:
        if (n.link_data && entering) image(n);
        break;
    }
  }

  // A block element that sits on lines of its own: the opening tag starts a line, the
  // closing tag ends one.
  void blockTag(bool entering, std::string_view open, std::string_view close) {
    if (entering) {
      cr();
      outs(open);
    } else {
      outs(close);
      cr();
    }
  }
  // Markup that fills lines of its own.
  void line(std::string_view markup) {
    cr();
    outs(markup);
    cr();
  }
  // A node's literal text, escaped, between two pieces of markup.
  void literal(const Node& n, std::string_view open, std::string_view close) {
    outs(open);
    escapeHtml(out_, n.literal);
    outs(close);
  }
  // Writes ` name="value"` (name_eq is ` name="`), with the value escaped.
  void escapedAttr(std::string_view name_eq, std::string_view value) {
    out_ += name_eq;
    escapeHtml(out_, value);
    out_ += '"';
  }
  // The last block of a list item ends the item's line itself.
  void crUnlessLastInItem(const Node& n) {
    if (!(isItem(n.parent) && !n.next)) cr();
  }

  void paragraph(const Node& n, bool entering) {
    if (tightItem(n.parent)) return;
    if (!entering) {
      outs("</p>");
      crUnlessLastInItem(n);
      return;
    }
    if (const Node* prev = n.prev) {
      switch (prev->kind) {
        case NodeKind::HtmlBlock:
        case NodeKind::List:
        case NodeKind::DefinitionList:
        case NodeKind::Paragraph:
        case NodeKind::Heading:
        case NodeKind::CodeBlock:
        case NodeKind::BlockQuote:
        case NodeKind::HorizontalRule: cr(); break;
        default: break;
      }
    } else if (n.parent && n.parent->kind == NodeKind::BlockQuote) {
      cr();
    }
    outs("<p>");
  }

  void heading(const Node& n, bool entering) {
    const char tag[3] = {'<', 'h', static_cast<char>('0' + (n.level >= 1 && n.level <= 6 ? n.level : 1))};
    if (entering) {
      cr();
      out_.append(tag, 3);
      if (!n.id.empty()) escapedAttr(" id=\"", ids_.unique(n.id));
      out_ += '>';
      marked();
      return;
    }
    out_ += "</";
    out_.append(tag + 1, 2);
    out_ += '>';
    marked();
    crUnlessLastInItem(n);
  }

  void list(const Node& n, bool entering) {
    const bool dl = n.kind == NodeKind::DefinitionList;
    if (entering) {
      cr();
      if (tightItem(n.parent)) cr();
      outs(dl ? "<dl>" : n.ordered ? "<ol>" : "<ul>");
      cr();
      return;
    }
    outs(dl ? "</dl>" : n.ordered ? "</ol>" : "</ul>");
    if (isItem(n.parent)) {
      if (n.next) cr();
    } else if (n.parent && (n.parent->kind == NodeKind::Document || n.parent->kind == NodeKind::BlockQuote)) {
      cr();
    }
  }

  void item(const Node& n, bool entering) {
    const NodeKind k = n.kind;
    if (entering) {
      if (n.prev && n.parent && n.parent->kind == NodeKind::List && !n.parent->tight) cr();
      outs(k == NodeKind::ListItem ? "<li>" : k == NodeKind::DefinitionTerm ? "<dt>" : "<dd>");
    } else {
      outs(k == NodeKind::ListItem ? "</li>" : k == NodeKind::DefinitionTerm ? "</dt>" : "</dd>");
      cr();
    }
  }

  void codeBlock(const Node& n) {
    cr();
    outs("<pre>");
    if (!n.info.empty()) {
      // The language is the info string's first word, its escapes and references decoded.
      escapedAttr("<code class=\"language-",
                  internal::unescapeLink(n.info.substr(0, n.info.find_first_of(" \t")), true));
      out_ += '>';
      marked();
    } else {
      outs("<code>");
    }
    escapeHtml(out_, n.literal);
    outs("</code></pre>");
    if (!isItem(n.parent)) cr();
  }

  void tableCell(const Node& n, bool entering) {
    if (!entering) {
      outs(n.header ? "</th>" : "</td>");
      cr();
      return;
    }
    if (!n.prev) cr();
    out_ += n.header ? "<th" : "<td";
    switch (n.align) {
      case Align::Left: out_ += " align=\"left\""; break;
      case Align::Right: out_ += " align=\"right\""; break;
      case Align::Center: out_ += " align=\"center\""; break;
      case Align::None: break;
    }
    out_ += '>';
    marked();
  }

  void link(const Node& n, bool entering) {
    if (!entering) {
      outs("</a>");
      return;
    }
    const LinkData& l = *n.link_data;
    out_ += "<a href=\"";
    escLink(l.destination);
    out_ += '"';
    if (!isRelative(l.destination)) out_ += " target=\"_blank\"";
    if (!l.title.empty()) escapedAttr(" title=\"", l.title);
    out_ += '>';
    marked();
  }

  // Opens the tag and its alt attribute; the description fills it, and leaving the image
  // (in renderAlt) closes it.
  void image(const Node& n) {
    out_ += "<img";
    for (const Attribute& a : n.link_data->attrs) {
      out_ += ' ';
      out_ += a.name;
      out_ += "=\"";
      out_ += a.value;
      out_ += '"';
    }
    out_ += " src=\"";
    marked();
    escLink(n.link_data->destination);
    outs("\" alt=\"");
    ++alt_depth_;
  }

  // Inside an image description only characters are written, never tags.
  void renderAlt(Node& n, bool entering) {
    switch (n.kind) {
      case NodeKind::Text:
        if (entering) text(n);
        break;
      case NodeKind::Code:
      case NodeKind::Math:
      case NodeKind::HtmlSpan:
      case NodeKind::CodeBlock:
      case NodeKind::MathBlock:
        if (entering) escapeHtml(out_, n.literal);
        break;
      case NodeKind::Image:
        if (entering) {
          ++alt_depth_;
        } else if (--alt_depth_ == 0) {
          if (n.link_data && !n.link_data->title.empty()) {
            outs("\" title=\"");
            escapeHtml(out_, n.link_data->title);
          }
          outs("\" />");
        }
        break;
      default: break;
    }
  }

  internal::HtmlOut out_;
  const RenderHook& hook_;
  internal::HeadingIds ids_;
  internal::SmartyPants smarty_;
  size_t last_len_ = 0;
  int alt_depth_ = 0;
};

size_t sizeHint(const Node& n) {
  // Rough output size: the source (or the inline text below the node), plus markup.
  // Typical pages come out at about two and a half times their source.
  if (n.kind == NodeKind::Document) return 3 * n.literal.size() + 256;
  size_t total = 0;
  const Node* p = &n;
  while (p) {
    total += p->literal.size();
    if (p->first_child) {
      p = p->first_child;
      continue;
    }
    while (p && p != &n && !p->next) p = p->parent;
    if (!p || p == &n) break;
    p = p->next;
  }
  return total * 2 + 256;
}

}  // namespace

std::string RenderHTML(Node& node, const RenderHook& hook) {
  std::string out;
  try {
    out.reserve(sizeHint(node));
    Renderer(out, hook).walk(node);
  } catch (const std::exception&) {
    // Out of memory, or a hook that threw: keep what was written.
  } catch (...) {}
  return out;
}

std::string RenderHTML(Document& doc, const RenderHook& hook) { return RenderHTML(doc.root(), hook); }

}  // namespace davsite::markdown
