// parse_message on mail with attachments (1 MB: target < 10 ms; 25 MB:
// < 200 ms and peak memory under 3× the input), on a message whose Subject
// alone is 4 MB (target ≤ 100 ms) and decode_word on a mixed table of short
// headers (target ≥ 1M inputs/s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mime/message.h"
#include "support/child_peak.h"
#include "text/encoded_word.h"

namespace {

// Random base64 text for about `bytes` of binary data. Dividing before multiplying keeps the
// length a multiple of four, so no padding is needed: 100 bytes give 33 * 4 = 132 characters, in
// lines of 76 and 56. A fixed seed gives the same text on each run.
std::string base64_lines(std::size_t bytes, uint32_t seed) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(seed);
  std::string out;
  const std::size_t chars = bytes / 3 * 4;
  out.reserve(chars + chars / 76 * 2);
  for (std::size_t i = 0; i < chars; ++i) {
    out.push_back(kAlphabet[rng() % 64]);
    if (i % 76 == 75) out += "\r\n";
  }
  return out + "\r\n";
}

// A typical message: text and HTML alternatives, an inline image and two
// attachments sharing the rest of `total` bytes.
std::string make_message(std::size_t total) {
  std::string m =
      "From: Anna <anna@example.org>\r\nTo: bob@example.net\r\nSubject: =?UTF-8?B?"
      "0J7RgtGH0ZHRgg==?=\r\nDate: Fri, 05 Jan 2024 10:20:30 +0300\r\nMessage-ID: "
      "<b@x>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
      "--r\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (int i = 0; i < 200; ++i) m += "Строка текста письма номер " + std::to_string(i) + "\r\n";
  m += "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>";
  for (int i = 0; i < 200; ++i) m += "<p>Строка <b>текста</b> " + std::to_string(i) + "</p>\r\n";
  m += "<img src=\"cid:i@x\"></body></html>\r\n--a--\r\n";
  // Sizes are unsigned, so the comparison comes before the subtraction: with a total smaller than
  // the text plus 4096 the result would wrap round to a huge number, and 1024 is taken instead.
  const std::size_t rest = total > m.size() + 4096 ? total - m.size() - 4096 : 1024;
  // The Content-ID matches the cid: link in the HTML. The alternative part is already closed, so
  // the image is its sibling inside multipart/related.
  m += "--r\r\nContent-Type: image/png\r\nContent-ID: <i@x>\r\nContent-Transfer-Encoding: "
       "base64\r\n\r\n" +
       base64_lines(rest / 10 * 3 / 4, 1) + "--r--\r\n";
  m += "--m\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: "
       "attachment; filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
       base64_lines(rest / 10 * 6 / 4 * 3 / 3, 2);
  m += "--m\r\nContent-Type: application/zip; name=\"b.zip\"\r\nContent-Transfer-Encoding: "
       "base64\r\n\r\n" +
       base64_lines(rest / 10 * 3 / 4 * 3 / 3, 3) + "--m--\r\n";
  return m;
}

// Peak memory of one parse, as a multiple of the input (the input itself
// included).
double peak_ratio(const std::string& raw) {
  const double kb = ostrakon::bench::peak_growth_kb([&] {
    const auto parsed = ostrakon::mime::parse_message(raw);
    benchmark::DoNotOptimize(parsed);
  });
  const double input_kb = static_cast<double>(raw.size()) / 1024.0;
  // The growth leaves out the input, so it is added back: 2,048 KB of growth on a 1,024 KB input
  // gives 3. A negative measurement is reported as -1, not turned into a ratio.
  return kb < 0 ? -1 : (kb + input_kb) / input_kb;
}

void BM_ParseMessage(benchmark::State& state) {
  const std::string raw = make_message(static_cast<std::size_t>(state.range(0)) << 20);
  state.counters["peak_memory_x_input"] = peak_ratio(raw);
  std::size_t attachments = 0;
  for (auto _ : state) {
    const auto parsed = ostrakon::mime::parse_message(raw);
    attachments = parsed.attachments.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["attachments"] = static_cast<double>(attachments);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ParseMessage)->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond);

// A Subject of 4 MB folded into lines of 1000 bytes, kept whole.
void BM_ParseMessageHugeHeader(benchmark::State& state) {
  std::string raw = "From: a@example.org\r\nSubject: ";
  // The space after each line break opens the next line and makes it a continuation of the
  // Subject. The last continuation holds only that space, and X-After then starts a new header.
  for (int i = 0; i < 4096; ++i) raw += std::string(1000, 'a') + "\r\n ";
  raw += "\r\nX-After: kept\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
  // Parsed once outside the timing, so the counter shows how much of the Subject came through; 0
  // if none was found.
  const auto subject = ostrakon::mime::parse_subject(raw);
  state.counters["subject_bytes"] = subject ? static_cast<double>(subject->size()) : 0;
  for (auto _ : state) {
    const auto parsed = ostrakon::mime::parse_message(raw);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ParseMessageHugeHeader)->Unit(benchmark::kMillisecond);

void BM_DecodeWordMixed(benchmark::State& state) {
  // Mixes plain ASCII, raw UTF-8, bytes that are not valid UTF-8, and encoded words in both B and
  // Q form. The space between the two adjacent windows-1251 words is dropped under RFC 2047; the
  // underscore in the second one is the space that stays.
  const std::vector<std::string> inputs = {
      "Re: meeting tomorrow",
      "Квартальный отчёт",
      "=?UTF-8?B?0J/RgNC40LLQtdGC?=",
      "=?utf-8?Q?=D0=9E=D1=82=D1=87=D1=91=D1=82_2024?=",
      "Fwd: =?koi8-r?B?8NLJ18XUIM3J0g==?=",
      "\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0?",
      "=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?= =?windows-1251?Q?_=EC=E8=F0?=",
      "Invoice #4411 for December",
      "=?iso-8859-1?Q?caf=E9?=",
      "caf\xE9",
  };
  // Each iteration decodes one header, so the reported time is a mean over the different inputs
  // and the item rate counts headers.
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrakon::text::decode_word(inputs[i]));
    if (++i == inputs.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeWordMixed);

}  // namespace

BENCHMARK_MAIN();
