// Feedback reports against a real loopback HTTPS server; the multipart body
// that arrived is read back with GMime.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <chrono>

#include "commands/feedback.h"
#include "testing/https_fixture.h"
#include "text/base64.h"

namespace ostrakon::commands {
namespace {

using namespace std::chrono_literals;
using testing::HttpsPeer;
using testing::HttpsRoute;

// Both credentials go into config() and are compared whole with the X-Client-Id and X-Client-Key
// headers that arrive, so a shortened or swapped value shows.
const std::string kId = "fbk_id_" + std::string(24, 'a');
const std::string kKey = "fbk_key" + std::string(48, 'b');

struct ArrivedPart {
  std::string name;
  // Stays empty when the part has no filename parameter, which is how a plain field is told from a
  // file.
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
  // Counts the part's own headers, so a file name that managed to start a new header line would
  // raise it.
  int header_count = 0;
};

// The form as the server received it.
std::vector<ArrivedPart> parse_form(const std::string& raw) {
  // Runs on each parse; GMime accepts repeated initialisation.
  g_mime_init();
  std::string content_type;
  EXPECT_TRUE(testing::find_header(raw, "Content-Type", &content_type));
  // The boundary that separates the parts is named only in the request's Content-Type header.
  // GMime therefore needs that header and a blank line in front of the body before it can split
  // it.
  const std::string doc = "Content-Type: " + content_type + "\r\n\r\n" + testing::request_body(raw);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(doc.data(), doc.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeObject* root = g_mime_parser_construct_part(parser, nullptr);
  // The parsed tree holds its own references to what it needs, so the parser and the stream can go
  // before root is read.
  g_object_unref(parser);
  g_object_unref(stream);
  std::vector<ArrivedPart> out;
  // ADD_FAILURE records the failure without leaving the function, so the early return hands back
  // an empty list. The root is released only if there is one.
  if (!root || !GMIME_IS_MULTIPART(root)) {
    ADD_FAILURE() << "not a multipart body";
    if (root) g_object_unref(root);
    return out;
  }
  auto* mp = GMIME_MULTIPART(root);
  for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
    // The part is borrowed from the multipart and is not released here; releasing root at the end
    // frees it.
    GMimeObject* part = g_mime_multipart_get_part(mp, i);
    ArrivedPart p;
    // GMime answers null for a missing parameter, and a std::string must not be built from null.
    // The name then stays empty and the filename stays unset.
    if (const char* n = g_mime_object_get_content_disposition_parameter(part, "name")) p.name = n;
    if (const char* f = g_mime_object_get_content_disposition_parameter(part, "filename")) {
      p.filename = f;
    }
    // This gives type and subtype without parameters, in a string the caller must free.
    char* ct = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part));
    p.content_type = ct;
    g_free(ct);
    p.header_count = g_mime_header_list_get_count(g_mime_object_get_header_list(part));
    if (GMIME_IS_PART(part)) {
      GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
      GMimeStream* mem = g_mime_stream_mem_new();
      // Writing through the wrapper undoes any transfer encoding, so data holds the bytes as they
      // were before the form was built.
      g_mime_data_wrapper_write_to_stream(content, mem);
      GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
      // The byte array belongs to the memory stream, so it is copied before the stream is
      // released. Its explicit length keeps zero bytes in the data.
      p.data.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
      g_object_unref(mem);
    }
    out.push_back(std::move(p));
  }
  g_object_unref(root);
  return out;
}

// Takes raw bytes and encodes them, since submit_feedback expects base64. Cases that need broken
// base64 fill in a FeedbackImage directly.
FeedbackImage image(std::string name, std::string mime, const std::string& bytes) {
  return {std::move(name), std::move(mime), text::base64_encode(bytes)};
}

class SubmitPeer : public ::testing::Test {
 protected:
  // One server serves the whole suite. Its routes are set anew before each test, while tests about
  // requests look at the last one or at a difference in the count, not at a total.
  static void SetUpTestSuite() { peer_ = new HttpsPeer(); }
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << "the HTTPS server did not start";
    peer_->server.clear_routes();
    // The usual answer is 201, so a plain submission also shows that success is not limited to
    // status 200. Tests that need a failure replace this route.
    peer_->server.set_route("/api/v1/feedback", {201, "{\"id\":1}", 0ms, {}});
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  // Returns a fresh value on each call, so a test can clear a field or shorten the timeout without
  // touching the next call.
  static FeedbackConfig config() {
    FeedbackConfig c;
    c.base = peer_->server.base();
    c.client_id = kId;
    c.client_key = kKey;
    c.ca_file = peer_->certs.ca_cert;
    return c;
  }
  static size_t arrived() { return peer_->server.requests().size(); }
  // Needs at least one recorded request, because back() on an empty list is undefined.
  static std::string last() { return peer_->server.requests().back(); }
  static HttpsPeer* peer_;
};
HttpsPeer* SubmitPeer::peer_ = nullptr;

TEST_F(SubmitPeer, SendsTheFormInOrderWithBothHeaders) {
  std::vector<FeedbackImage> images;
  for (int i = 0; i < 5; ++i) {
    // Each image has its own length and fill: shot0 is 1000 times '0', shot4 is 1004 times '4' and
    // the only JPEG. Swapped, cut or merged parts therefore cannot compare equal.
    images.push_back(image("shot" + std::to_string(i) + ".png", i == 4 ? "image/jpeg" : "image/png",
                           std::string(1000 + i, static_cast<char>('0' + i))));
  }
  // An empty result means success. The text holds Cyrillic letters and a line break, which must
  // arrive byte for byte.
  EXPECT_EQ(
      submit_feedback(config(), "bug", "Текст\r\nс переводом", std::string("  me@x.test "), images),
      std::nullopt);
  const std::string raw = last();
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "POST /api/v1/feedback HTTP/1.1");
  std::string id, key;
  EXPECT_TRUE(testing::find_header(raw, "X-Client-Id", &id));
  EXPECT_TRUE(testing::find_header(raw, "X-Client-Key", &key));
  EXPECT_EQ(id, kId);
  EXPECT_EQ(key, kKey);
  // libcurl can add "Expect: 100-continue" to a larger POST and then hold the body back for the
  // server's interim answer.
  EXPECT_FALSE(testing::find_header(raw, "Expect"));

  const auto parts = parse_form(raw);
  // Three fields and five files make eight. This is an assertion because the lines below index up
  // to parts[7].
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[0].name, "type");
  EXPECT_EQ(parts[0].data, "bug");
  EXPECT_FALSE(parts[0].filename);
  EXPECT_EQ(parts[1].name, "text");
  EXPECT_EQ(parts[1].data, "Текст\r\nс переводом");
  EXPECT_EQ(parts[2].name, "email");
  EXPECT_EQ(parts[2].data, "  me@x.test ");  // sent untrimmed
  for (int i = 0; i < 5; ++i) {
    const auto& p = parts[3 + i];
    // All the files share one field name, so only their order and file names tell them apart.
    EXPECT_EQ(p.name, "files");
    EXPECT_EQ(p.filename, "shot" + std::to_string(i) + ".png");
    EXPECT_EQ(p.content_type, i == 4 ? "image/jpeg" : "image/png");
    EXPECT_EQ(p.data, std::string(1000 + i, static_cast<char>('0' + i)));
  }
}

TEST_F(SubmitPeer, BlankEmailIsLeftOutAndNoImagesSendsOnlyTheFields) {
  // Absent, empty, three spaces, and a tab with an ideographic space: blankness covers Unicode
  // spaces too. Trimming only decides whether the field is sent, as a filled address keeps its
  // spaces.
  const std::optional<std::string> emails[] = {std::nullopt, "", "   ", "\t\u3000"};
  for (const auto& email : emails) {
    EXPECT_EQ(submit_feedback(config(), "idea", "t", email, {}), std::nullopt);
    const auto parts = parse_form(last());
    ASSERT_EQ(parts.size(), 2u) << email.value_or("null");
    EXPECT_EQ(parts[0].name, "type");
    EXPECT_EQ(parts[1].name, "text");
  }
}

// libcurl escapes the quote and the line break; the part keeps its two
// header lines and the name cannot start a header of its own.
TEST_F(SubmitPeer, AHostileFileNameStaysInsideItsHeader) {
  EXPECT_EQ(submit_feedback(config(), "bug", "t", std::nullopt,
                            {image("a\"b\r\nX-Injected: 1.png", "image/png", "PNG")}),
            std::nullopt);
  const std::string raw = last();
  // The text may still stand inside the quoted file name; only right after a line break would it
  // be a header.
  EXPECT_EQ(testing::request_body(raw).find("\r\nX-Injected"), std::string::npos);
  const auto parts = parse_form(raw);
  // Without an email the only file follows type and text, at index 2.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].header_count, 2);
  EXPECT_EQ(parts[2].data, "PNG");
}

TEST_F(SubmitPeer, ImageLimitsAndCheckedMediaTypes) {
  // The limit is inclusive and counts decoded bytes: this many pass although their base64 is about
  // a third longer, and one byte more is refused below.
  const std::string limit(kMaxFeedbackImageBytes, 'x');
  EXPECT_EQ(
      submit_feedback(config(), "bug", "t", std::nullopt, {image("big.png", "image/png", limit)}),
      std::nullopt);
  EXPECT_EQ(parse_form(last())[2].data.size(), kMaxFeedbackImageBytes);
  // A media type may carry a parameter, here with a quoted value.
  EXPECT_EQ(submit_feedback(config(), "bug", "t", std::nullopt,
                            {image("p.png", "image/svg+xml; charset=\"utf-8\"", "<svg/>")}),
            std::nullopt);

  // None of these reaches the server.
  const size_t before = arrived();
  struct Case {
    std::vector<FeedbackImage> images;
    const char* error;
  };
  const FeedbackImage ok = image("ok.png", "image/png", "PNG");
  // One bad image refuses the whole set, even after a good one. "QUJD" alone decodes to "ABC", but
  // its trailing newline is not skipped. The oversized image gives the answer although the next
  // one is unreadable too. A media type needs a slash, a value for each parameter and no line
  // break, even inside quotes.
  const Case cases[] = {
      {std::vector<FeedbackImage>(6, ok), "feedback-too-many-images"},
      {{ok, {"b.png", "image/png", "not*base64"}}, "feedback-bad-image"},
      {{{"b.png", "image/png", "QUJD\n"}}, "feedback-bad-image"},
      {{image("b.png", "image/png", limit + "y"), {"c.png", "image/png", "!"}},
       "feedback-image-too-large"},
      {{image("b.png", "image/png\r\nX-Injected: 1", "PNG")}, "feedback-bad-image"},
      {{image("b.png", "", "PNG")}, "feedback-bad-image"},
      {{image("b.png", "image", "PNG")}, "feedback-bad-image"},
      {{image("b.png", "image/png; name", "PNG")}, "feedback-bad-image"},
      {{image("b.png", "image/png; a=\"x\ny\"", "PNG")}, "feedback-bad-image"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(submit_feedback(config(), "bug", "t", std::nullopt, c.images), c.error) << c.error;
  }
  // Unconfigured is answered first, before any image is looked at.
  for (int missing = 0; missing < 3; ++missing) {
    auto c = config();
    if (missing == 0) c.base.reset();
    if (missing == 1) c.client_id.reset();
    if (missing == 2) c.client_key.reset();
    // Six images alone would give "feedback-too-many-images", so this answer shows which check
    // comes first.
    EXPECT_EQ(submit_feedback(c, "bug", "t", std::nullopt, std::vector<FeedbackImage>(6, ok)),
              "feedback-not-configured");
  }
  EXPECT_EQ(arrived(), before);
}

TEST_F(SubmitPeer, ServerAndNetworkFailures) {
  struct Case {
    HttpsRoute route;
    const char* error;
  };
  // A route lists status, body, delay and extra headers. The last one would succeed with 200, but
  // its 3000 ms delay outlasts the one-second timeout set below.
  const Case cases[] = {
      {{500, "oops", 0ms, {}}, "feedback-server-error"},
      {{404, "", 0ms, {}}, "feedback-server-error"},
      // Never followed: the key and the screenshots would go along.
      {{307, "", 0ms, {{"Location", "/elsewhere"}}}, "feedback-server-error"},
      {{200, "", 3000ms, {}}, "feedback-network-error"},
  };
  // Answers 200, so following the redirect would turn the expected server error into a success as
  // well as leave a request behind.
  peer_->server.set_route("/elsewhere", {200, "", 0ms, {}});
  for (const auto& c : cases) {
    peer_->server.set_route("/api/v1/feedback", c.route);
    auto cfg = config();
    cfg.timeout = 1s;
    EXPECT_EQ(submit_feedback(cfg, "bug", "t", std::nullopt, {}), c.error) << c.route.status;
  }
  for (const auto& r : peer_->server.requests()) {
    EXPECT_EQ(r.find("/elsewhere"), std::string::npos);
  }
  auto cfg = config();
  // With nothing listening on a free port the connection itself fails, which gives the same code
  // as a timeout.
  cfg.base = "https://localhost:" + std::to_string(testing::free_port());
  EXPECT_EQ(submit_feedback(cfg, "bug", "t", std::nullopt, {}), "feedback-network-error");
}

}  // namespace
}  // namespace ostrakon::commands
