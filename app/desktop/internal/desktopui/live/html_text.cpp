#include "app/desktop/internal/desktopui/live/html_text.h"

#include <gumbo.h>

#include <string>

namespace zuvi::desktopui {
namespace {

struct Style {
  bool bold = false, italic = false, underline = false, strike = false, monospace = false;
  bool pre = false;
  std::string link;
  int heading = 0;
};

bool IsBlock(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
      return true;
    default:
      return false;
  }
}

class Builder {
 public:
  RichDocument Take() {
    while (!doc_.plain.empty() && doc_.plain.back() == '\n') doc_.plain.pop_back();
    // Runs end where the plain text ends.
    size_t total = 0;
    std::vector<RichRun> runs;
    for (RichRun& r : doc_.runs) {
      if (total >= doc_.plain.size()) break;
      if (total + r.text.size() > doc_.plain.size()) r.text.resize(doc_.plain.size() - total);
      total += r.text.size();
      if (!r.text.empty()) runs.push_back(std::move(r));
    }
    doc_.runs = std::move(runs);
    return std::move(doc_);
  }

  void Walk(const GumboNode* node, Style style) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA) {
      Text(node->v.text.text, style);
      return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT &&
        node->type != GUMBO_NODE_TEMPLATE) {
      return;
    }
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else {
      const GumboElement& el = node->v.element;
      switch (el.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_NOSCRIPT:
          return;
        case GUMBO_TAG_BR:
          Break(style, false);
          return;
        case GUMBO_TAG_B:
        case GUMBO_TAG_STRONG:
          style.bold = true;
          break;
        case GUMBO_TAG_I:
        case GUMBO_TAG_EM:
          style.italic = true;
          break;
        case GUMBO_TAG_U:
        case GUMBO_TAG_INS:
          style.underline = true;
          break;
        case GUMBO_TAG_S:
        case GUMBO_TAG_STRIKE:
        case GUMBO_TAG_DEL:
          style.strike = true;
          break;
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_TT:
        case GUMBO_TAG_KBD:
        case GUMBO_TAG_SAMP:
          style.monospace = true;
          break;
        case GUMBO_TAG_PRE:
          style.monospace = true;
          style.pre = true;
          break;
        case GUMBO_TAG_A:
          if (const GumboAttribute* href = gumbo_get_attribute(&el.attributes, "href")) {
            style.link = href->value;
          }
          break;
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
          style.bold = true;
          style.heading = static_cast<int>(el.tag - GUMBO_TAG_H1) + 1;
          break;
        default:
          break;
      }
      if (el.tag == GUMBO_TAG_TD || el.tag == GUMBO_TAG_TH) {
        if (!at_line_start_) Append("\t", style);
      }
      if (IsBlock(el.tag)) Break(style, true);
      if (el.tag == GUMBO_TAG_LI) Append("• ", style);
      children = &el.children;
    }
    for (unsigned i = 0; i < children->length; ++i) {
      Walk(static_cast<const GumboNode*>(children->data[i]), style);
    }
    if (node->type == GUMBO_NODE_ELEMENT && IsBlock(node->v.element.tag)) Break(style, true);
  }

 private:
  void Text(std::string_view text, const Style& style) {
    if (style.pre) {
      for (char c : text) {
        if (c == '\r') continue;
        Append(std::string_view(&c, 1), style);
      }
      return;
    }
    std::string out;
    for (char c : text) {
      bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
      if (space) {
        if (!pending_space_ && !at_line_start_) pending_space_ = true;
        continue;
      }
      if (pending_space_) {
        out += ' ';
        pending_space_ = false;
      }
      out += c;
      at_line_start_ = false;
    }
    if (!out.empty()) Append(out, style);
  }

  // A line break; a block break does not stack on a line just begun.
  void Break(const Style& style, bool block) {
    pending_space_ = false;
    if (block && at_line_start_) return;
    Append("\n", style);
  }

  void Append(std::string_view s, const Style& style) {
    if (s.empty()) return;
    at_line_start_ = s.back() == '\n';
    doc_.plain.append(s);
    RichRun run{std::string(s), style.bold,      style.italic, style.underline,
                style.strike,   style.monospace, style.link,   style.heading};
    if (!doc_.runs.empty()) {
      RichRun& last = doc_.runs.back();
      if (last.bold == run.bold && last.italic == run.italic && last.underline == run.underline &&
          last.strike == run.strike && last.monospace == run.monospace && last.link == run.link &&
          last.heading == run.heading) {
        last.text.append(s);
        return;
      }
    }
    doc_.runs.push_back(std::move(run));
  }

  RichDocument doc_;
  bool at_line_start_ = true;
  bool pending_space_ = false;
};

}  // namespace

RichDocument ParseHTML(std::string_view html) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  Builder b;
  b.Walk(out->document, Style{});
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return b.Take();
}

}  // namespace zuvi::desktopui
