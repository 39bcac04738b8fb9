/*
 * Table tests for converting a mail body between HTML and plain text in both directions.
 */
#include "mime/html_text.h"

#include <gtest/gtest.h>

namespace ostrakon::mime {
namespace {

TEST(HtmlToText, Table) {
  // Runs of whitespace shrink to one space, but a no-break space from `&nbsp;` survives. A comment
  // separates the words around it, so `a<!-- comment -->b` gives "a b".
  const std::pair<std::string, std::string> cases[] = {
      {"<p>Hello &amp; <b>welcome</b></p><p>bye</p>", "Hello & welcome\nbye"},
      {"one<br>two<br/>three", "one\ntwo\nthree"},
      {"<style>p{}</style><script>x()</script><template>t</template>kept", "kept"},
      {"a<!-- comment -->b", "a b"},
      {"  spaced \n\t out   words ", "spaced out words"},
      {"&lt;tag&gt; &#1055;&#x440; &nbsp;", "<tag> Пр \xC2\xA0"},
      {"", ""},
      {"<p>unclosed<p>second", "unclosed\nsecond"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
}

TEST(TextToHtml, Table) {
  // CRLF and a bare LF each become one `<br/>`, and ">" is left as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\nc", "<html><body>a<br/>b<br/>c</body></html>"},
      // "&" is escaped too, or "&lt;" in a mail would show as "<".
      {"AT&T &lt; 1 < 2 > 0", "<html><body>AT&amp;T &amp;lt; 1 &lt; 2 > 0</body></html>"},
      {"", "<html><body></body></html>"},
  };
  for (const auto& [text, html] : cases) EXPECT_EQ(text_to_html(text), html) << text;
}

}  // namespace
}  // namespace ostrakon::mime
