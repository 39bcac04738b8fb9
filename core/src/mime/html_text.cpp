/*
 * Converts message bodies between HTML and plain text. Towards text, it parses the HTML into a
 * tree and walks it, feeding text runs and line breaks to a TextOut that normalises white space as
 * it goes. Towards HTML, it escapes the text byte by byte inside a fixed html/body frame.
 */
#include "mime/html_text.h"

#include <cstring>

#include "text/html_parse.h"

namespace ostrakon::mime {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Builds the text: words of every run joined by single spaces, no space
// next to a line break.
class TextOut {
 public:
  void words(std::string_view run) {
    std::size_t i = 0;
    while (i < run.size()) {
      while (i < run.size() && is_space(run[i])) ++i;
      const std::size_t start = i;
      while (i < run.size() && !is_space(run[i])) ++i;
      if (i > start) {
        // The space goes before a word, never after one, so no line ends in a space. It also
        // separates runs: "foo" followed by a run "bar" gives "foo bar".
        if (!out_.empty() && out_.back() != '\n') out_.push_back(' ');
        out_.append(run.substr(start, i - start));
      }
    }
  }
  void line_break() { out_.push_back('\n'); }
  // Drops white space at both ends, including the break left by a final paragraph: "a\nb\n"
  // becomes "a\nb".
  std::string take() {
    while (!out_.empty() && is_space(out_.back())) out_.pop_back();
    std::size_t lead = 0;
    while (lead < out_.size() && is_space(out_[lead])) ++lead;
    return out_.substr(lead);
  }

 private:
  std::string out_;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  const text::HtmlTree tree = text::parse_html_document(html);
  TextOut out;
  text::walk_tree(
      tree.root(),
      [&](const GumboNode* n) {
        switch (n->type) {
          case GUMBO_NODE_TEXT:
          case GUMBO_NODE_CDATA:
            out.words(n->v.text.text);
            return false;
          case GUMBO_NODE_ELEMENT: {
            const GumboTag tag = n->v.element.tag;
            if (tag == GUMBO_TAG_BR) out.line_break();
            // Style and script are excluded because their content is code, which the tree holds as
            // text nodes like any other.
            return tag != GUMBO_TAG_STYLE && tag != GUMBO_TAG_SCRIPT;
          }
          // Gumbo gives template elements their own node type, so the element case above does not
          // cover them.
          case GUMBO_NODE_TEMPLATE:
            return false;
          case GUMBO_NODE_DOCUMENT:
            return true;
          default:  // comments, white space between elements
            return false;
        }
      },
      [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_P) out.line_break();
      });
  return out.take();
}

std::string text_to_html(std::string_view text) {
  std::string out = "<html><body>";
  out.reserve(text.size() + text.size() / 8 + 32);
  for (const char c : text) {
    switch (c) {
      case '\n':
        out += "<br/>";
        break;
      // Dropping CR makes CRLF yield one break: "a<b\r\nc" becomes "a&lt;b<br/>c" within the body.
      case '\r':
        break;
      case '<':
        out += "&lt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out.push_back(c);
    }
  }
  out += "</body></html>";
  return out;
}

}  // namespace ostrakon::mime
