// Message content speed: sanitising a newsletter-sized HTML body, and a
// megabyte of nesting behind an attribute the nesting cap must read as the
// HTML tokenizer does (target ≤ 100 ms), and writing a message with a large
// attachment. Peak memory of a 50 MB body is reported
// as a counter (max RSS of the process after that run).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "compose/mime.h"
#include "sanitize/sanitize.h"

namespace {

using namespace ostrakon;

// Table layout, inline styles, tracking pixels, remote images and many links,
// as mailing-list HTML usually is.
std::string newsletter(size_t bytes) {
  std::string out =
      "<html><head><style>body{font-family:Arial}</style></head><body>"
      "<table width=\"100%\" cellpadding=0 cellspacing=0 style=\"background:#eee\">";
  for (int i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out +=
        "<tr><td class=\"item\" style=\"padding:12px\" align=left>"
        "<a href=\"https://news.example.com/story/" +
        n +
        "?utm_source=mail\" target=_blank>"
        "<img src=\"https://cdn.example.com/img/" +
        n + ".jpg\" width=600 height=300 alt=\"Story " + n +
        "\" style=\"display:block\"></a>"
        "<h2 style=\"margin:0\">Заголовок новости номер " +
        n +
        "</h2>"
        "<p style=\"color:#333\">Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, "
        "<span style=\"color:red\">sed do eiusmod</span> tempor incididunt ut labore et dolore "
        "magna "
        "aliqua. Текст на русском языке &amp; entities &nbsp;&copy;.</p>"
        "<font face=Arial><a href=\"mailto:editor@example.com\">Write to us</a></font>"
        "<img src=\"http://track.example.com/open/" +
        n +
        ".gif\" width=1 height=1>"
        "<!-- tracking block --></td></tr>";
  }
  out += "</table></body></html>";
  return out;
}

void BM_SanitizeNewsletter1MB(benchmark::State& state) {
  std::string html = newsletter(1 << 20);
  uint32_t blocked = 0;
  for (auto _ : state) {
    auto r = sanitize::sanitize_html(html, false, {});
    blocked = r.blocked_remote_images;
    benchmark::DoNotOptimize(r.html.data());
  }
  state.counters["blocked"] = blocked;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeNewsletter1MB)->Unit(benchmark::kMillisecond);

// "<div a=b=\">" and 200,000 nested div elements: about a megabyte.
void BM_SanitizeAttributeTrick(benchmark::State& state) {
  std::string html = "<div a=b=\">";
  for (int i = 0; i < 200000; ++i) html += "<div>";
  html += "x";
  for (auto _ : state) {
    auto r = sanitize::sanitize_html(html, false, {});
    benchmark::DoNotOptimize(r.html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeAttributeTrick)->Unit(benchmark::kMillisecond);

void BM_Sanitize50MBPeakMemory(benchmark::State& state) {
  std::string html = newsletter(50u << 20);
  for (auto _ : state) {
    auto r = sanitize::sanitize_html(html, false, {});
    benchmark::DoNotOptimize(r.html.data());
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Sanitize50MBPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BuildMime20MBAttachment(benchmark::State& state) {
  compose::ComposeDraft d;
  d.from = {"anna@example.org", "Анна"};
  d.to = {{"bob@example.com", "Bob"}};
  d.subject = "Квартальный отчёт";
  d.text_body = "Отчёт во вложении.\n";
  d.html_body = "<p>Отчёт во вложении.</p>";
  std::string bytes(20u << 20, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : bytes) {  // incompressible content, like a real PDF or photo
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  d.attachments = {{"отчёт.pdf", "application/pdf", std::move(bytes)}};
  d.message_id = compose::generate_message_id(d.from.address);
  d.date = 1781556636;
  for (auto _ : state) {
    std::string raw = compose::build_mime(d);
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.attachments[0].bytes.size()));
}
BENCHMARK(BM_BuildMime20MBAttachment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
