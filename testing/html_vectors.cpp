/*
 * Supplies a table of HTML inputs paired with the output expected after cleaning, and a helper
 * that puts a real server origin in place of the "{C}" marker. The table holds the marker
 * literally because the origin may not be known until a server is running. A row is therefore
 * passed through with_canary() before its markup is used. The marker also survives in some
 * expected outputs, where it is harmless text or part of a title, so both the html and the
 * expected text need the same origin.
 */
#include "testing/html_vectors.h"

namespace ostrakon::testing {

// Returns a reference to one shared table that is built on the first call and lives until the
// program ends, so callers may keep the reference or pointers into it. C++ makes the first
// construction of a local static thread-safe, and the table is const afterwards.
const std::vector<HtmlVector>& html_vectors() {
  // Rows are filled by position: name, html, expected, blocked, so a change in the field order
  // must be made in each row. The expected text is in serialised form, not source form: attribute
  // values are quoted, and a tbody the parser adds is present. The blocked number does not count
  // every address removed: "srcset and background" loses several but expects 1, for the img with a
  // src, while "remote images" expects 2 for its two img sources. The image with a data: source is
  // stripped too, yet its row expects 0.
  static const std::vector<HtmlVector> v = {
      {"script element", "<script>fetch('{C}/script')</script><p>hi</p>", "<p>hi</p>", 0},
      {"event handlers",
       "<img src=x onerror=\"fetch('{C}/onerror')\"><p onclick=\"x()\" onmouseover=\"y()\">p</p>"
       "<body onload=\"fetch('{C}/onload')\">b",
       "<img><p>p</p>b", 0},
      {"javascript hrefs",
       "<a href=\"javascript:fetch('{C}/js')\">a</a><a href=\"java&#x09;script:x\">b</a>"
       "<a href=\" javascript:x\">c</a><a href=\"JaVaScRiPt:x\">d</a><a "
       "href=\"&#106;avascript:x\">e</a>"
       "<a href=\"java&#10;script:x\">f</a><a href=\"&#x01;javascript:x\">g</a><a "
       "href=\"vbscript:x\">h</a>"
       "<a href=\"data:text/html,x\">i</a><a href=\"file:///etc/passwd\">j</a>",
       "<a rel=\"noopener noreferrer\">a</a><a rel=\"noopener noreferrer\">b</a><a rel=\"noopener "
       "noreferrer\">c</a>"
       "<a rel=\"noopener noreferrer\">d</a><a rel=\"noopener noreferrer\">e</a><a rel=\"noopener "
       "noreferrer\">f</a>"
       "<a rel=\"noopener noreferrer\">g</a><a rel=\"noopener noreferrer\">h</a><a rel=\"noopener "
       "noreferrer\">i</a>"
       "<a rel=\"noopener noreferrer\">j</a>",
       0},
      {"permitted links",
       "<a href=\"mailto:a@example.com\" target=_blank rel=opener ping=\"{C}/ping\">m</a>"
       "<a href=\"cid:part1\">c</a><a href=\"page.html\">r</a>",
       "<a href=\"mailto:a@example.com\" rel=\"noopener noreferrer\">m</a>"
       "<a href=\"cid:part1\" rel=\"noopener noreferrer\">c</a><a href=\"page.html\" "
       "rel=\"noopener noreferrer\">r</a>",
       0},
      {"svg style breakout",
       "<svg><style><img src=x onerror=\"fetch('{C}/svgstyle')\"></style></svg>", "", 0},
      {"svg content",
       "<svg><script>fetch('{C}/svgscript')</script><a href=\"javascript:x\"><text>t</text></a>"
       "<image href=\"{C}/image.png\"/><use href=\"{C}/use.svg#a\"/>"
       "<filter><feImage "
       "href=\"{C}/feimage.png\"/></filter><foreignObject><p>f</p></foreignObject></svg>",
       "t<p>f</p>", 0},
      {"noscript", "<noscript><img src=x onerror=\"fetch('{C}/noscript')\"></noscript>", "<img>",
       0},
      {"math",
       "<math><mtext><table><mglyph><style><img src=x "
       "onerror=\"fetch('{C}/math')\"></style></mglyph>"
       "</table></mtext><mi xlink:href=\"javascript:x\">m</mi></math>",
       "<table></table>m", 0},
      {"base and form",
       "<base href=\"{C}/\"><form action=\"{C}/form\"><input formaction=\"{C}/fa\" value=v>"
       "<button formaction=\"{C}/b\">b</button></form><img src=\"rel.png\">",
       "b<img>", 0},
      {"meta refresh and link",
       "<meta http-equiv=\"refresh\" content=\"0;url={C}/refresh\">"
       "<link rel=stylesheet href=\"{C}/style.css\"><link rel=prefetch href=\"{C}/prefetch\">",
       "", 0},
      {"srcset and background",
       "<img srcset=\"{C}/a.png 1x\" src=\"{C}/b.png\">"
       "<table background=\"{C}/bg.png\"><tr><td background=\"{C}/td.png\">c</td></tr></table>",
       "<img><table><tbody><tr><td>c</td></tr></tbody></table>", 1},
      {"css url",
       "<div style=\"background:url({C}/css.png)\">d</div><style>@import '{C}/import.css';</style>"
       "<p style=\"behavior:url({C}/x.htc)\">p</p>",
       "<div>d</div><p>p</p>", 0},
      {"video poster",
       "<video poster=\"{C}/poster.png\" autoplay><source src=\"{C}/v.mp4\">fallback</video>"
       "<audio src=\"{C}/a.mp3\" autoplay></audio>",
       "fallback", 0},
      {"frames and plugins",
       "<iframe src=\"{C}/frame\">inner</iframe><object data=\"{C}/o\">o</object>"
       "<embed src=\"{C}/e\">",
       "", 0},
      {"data and upper-case sources",
       "<img src=\"data:image/svg+xml,<svg onload=x>\"><img src=\"HTTP://a.example/x.png\">"
       "<img src=\" http://a.example/y.png\"><img src=\"//a.example/z.png\">",
       "<img><img><img><img>", 0},
      {"remote images",
       "<img src=\"{C}/one.png\" alt=one><img src='https://a.example/two.png' width=10>",
       "<img alt=\"one\"><img width=\"10\">", 2},
      {"attribute quoting",
       "<p title=\"&quot;><script>fetch('{C}/q')</script>\" lang=ru class=c>q</p>"
       "<img alt='a\"b' src=x>",
       "<p title=\"&quot;&gt;&lt;script&gt;fetch('{C}/q')&lt;/script&gt;\" lang=\"ru\">q</p>"
       "<img alt=\"a&quot;b\">",
       0},
      {"text escaping",
       "<p>a &amp; b &lt;script&gt;fetch('{C}/t')&lt;/script&gt; &nbsp;</p>"
       "<xmp><img src=x onerror=\"fetch('{C}/xmp')\"></xmp>",
       "<p>a &amp; b &lt;script&gt;fetch('{C}/t')&lt;/script&gt; &nbsp;</p>"
       "&lt;img src=x onerror=\"fetch('{C}/xmp')\"&gt;",
       0},
      {"comments and cdata",
       "<!-- <img src=\"{C}/comment.png\"> --><p>after</p><![CDATA[<img src=x>]]>"
       "<!--><img src=x onerror=\"fetch('{C}/c2')\">-->",
       "<p>after</p>]]&gt;<img>--&gt;", 0},
      {"template and unknown elements",
       "<template><img src=x onerror=\"fetch('{C}/tpl')\"></template>"
       "<blink><custom-el onclick=x>k</custom-el></blink><font color=red>f</font>",
       "<img>kf", 0},
      {"tables keep their attributes",
       "<table align=center summary=s style=x><tr><th scope=col>h</th>"
       "<td colspan=2 onmouseover=x>c</td></tr></table>",
       "<table align=\"center\" summary=\"s\"><tbody><tr><th scope=\"col\">h</th><td "
       "colspan=\"2\">c</td></tr>"
       "</tbody></table>",
       0},
  };
  return v;
}

std::string with_canary(const std::string& text, const std::string& origin) {
  // Works on a copy, so the table's own text keeps its markers and can be used again with another
  // origin.
  std::string out = text;
  // The search resumes after the inserted origin, so an origin that itself held "{C}" would not be
  // expanded again and the loop still ends. For "a{C}b{C}" and the origin "ORIGIN", the first
  // marker is found at 1 and the search goes on from 7; the second is found at 8 and the search
  // goes on from 14, the end of the text, where nothing more is found. An empty origin simply
  // deletes the markers. The 3 below is the length of the marker.
  for (size_t pos = 0; (pos = out.find("{C}", pos)) != std::string::npos; pos += origin.size())
    out.replace(pos, 3, origin);
  return out;
}

}  // namespace ostrakon::testing
