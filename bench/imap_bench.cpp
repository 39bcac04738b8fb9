// Speed of the IMAP protocol core: reading a FETCH stream of envelopes, a
// big UID SEARCH answer, a hostile 8 MiB FLAGS line (time ≤ 2 s, peak memory
// growth ≤ 3× the line), and writing a UID set.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <string>
#include <vector>

#include "imap/client.h"
#include "imap/response.h"
#include "imap/writer.h"
#include "support/child_peak.h"

using namespace ostrakon::imap;

namespace {

// One envelope answer shaped like Dovecot's.
std::string fetch_response(uint32_t uid) {
  const std::string refs =
      "References: <r" + std::to_string(uid) + "@example.org>\r\n <q@example.org>\r\n\r\n";
  return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
         " FLAGS (\\Seen) INTERNALDATE \"15-Dec-2026 10:00:00 +0300\" RFC822.SIZE 4242 MODSEQ (" +
         std::to_string(1000 + uid) +
         ") ENVELOPE (\"Tue, 15 Dec 2026 10:00:00 +0300\" "
         "\"=?utf-8?B?0J/RgNC40LLQtdGCLCDQvNC40YA=?=\" "
         "((\"=?utf-8?B?0JjQstCw0L0=?=\" NIL \"ivan\" \"example.org\")) ((\"Ivan\" NIL \"ivan\" "
         "\"example.org\")) "
         "((\"Ivan\" NIL \"ivan\" \"example.org\")) ((\"Alice\" NIL \"alice\" \"example.org\")(NIL "
         "NIL \"bob\" \"example.org\")) "
         "NIL NIL \"<p@example.org>\" \"<m" +
         std::to_string(uid) +
         "@example.org>\") "
         "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" "
         "1200 30 NIL NIL NIL NIL)"
         "(\"application\" \"pdf\" (\"name\" \"report.pdf\") NIL NIL \"base64\" 30000 NIL "
         "(\"attachment\" (\"filename\" \"report.pdf\")) NIL NIL) "
         "\"mixed\" (\"boundary\" \"b1\") NIL NIL NIL) BODY[HEADER.FIELDS (REFERENCES)] {" +
         std::to_string(refs.size()) + "}\r\n" + refs + ")\r\n";
}

void BM_FetchEnvelopeStream(benchmark::State& state) {
  const int n = 10000;
  std::string stream;
  for (int i = 1; i <= n; ++i) stream += fetch_response(static_cast<uint32_t>(i));
  stream += "A0005 OK Fetch completed.\r\n";
  for (auto _ : state) {
    std::vector<FetchedEnvelope> out;
    out.reserve(n);
    Framer framer;
    std::string_view rest(stream);
    while (auto len = framer.scan(rest)) {
      Response r = parse_response(rest.substr(0, *len));
      rest.remove_prefix(*len);
      if (auto e = to_fetched_envelope(r)) out.push_back(std::move(*e));
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_FetchEnvelopeStream)->Unit(benchmark::kMillisecond);

void BM_SearchAllAnswer8MB(benchmark::State& state) {
  std::string answer = "* SEARCH";
  for (uint32_t u = 1; answer.size() < (8u << 20); u += 2) {
    // Two appends: " " + std::string&& trips g++ 12's false -Wrestrict at -O3.
    answer += ' ';
    answer += std::to_string(u);
  }
  answer += "\r\n";
  for (auto _ : state) {
    Framer framer;
    auto len = framer.scan(answer);
    Response r = parse_response(std::string_view(answer).substr(0, *len));
    benchmark::DoNotOptimize(r.numbers.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_SearchAllAnswer8MB)->Unit(benchmark::kMillisecond);

// One FETCH line of 8 MiB of one-letter flags: read to its end, it fails
// once it holds more values than one response may.
std::string huge_flags_line() {
  std::string line = "* 1 FETCH (UID 4 FLAGS (";
  while (line.size() < (8u << 20)) line += "a ";
  line += "))\r\n";
  return line;
}

bool read_flags_line(const std::string& line) {
  Framer framer;
  auto len = framer.scan(line);
  try {
    Response r = parse_response(std::string_view(line).substr(0, *len));
    benchmark::DoNotOptimize(r.values.data());
    return true;
  } catch (const ParseError&) {
    return false;
  }
}

// Peak memory growth of reading the line once, as a multiple of the line's
// size (the line itself not counted).
double peak_growth(const std::string& line) {
  const double kb = ostrakon::bench::peak_growth_kb([&] { read_flags_line(line); });
  return kb < 0 ? -1 : kb / (static_cast<double>(line.size()) / 1024.0);
}

void BM_ImapHugeFlagsLine(benchmark::State& state) {
  const std::string line = huge_flags_line();
  state.counters["peak_growth_x_line"] = peak_growth(line);
  bool parsed = false;
  for (auto _ : state) parsed = read_flags_line(line);
  state.counters["parsed"] = parsed ? 1 : 0;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ImapHugeFlagsLine)->Unit(benchmark::kMillisecond);

void BM_FormatUidSetMillion(benchmark::State& state) {
  std::vector<uint32_t> uids;
  uids.reserve(1000000);
  // Scattered: every third UID, so there are many runs to write.
  for (uint32_t u = 1; uids.size() < 1000000; u += 3) {
    uids.push_back(u);
    uids.push_back(u + 1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(format_uid_set(uids));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(uids.size()));
}
BENCHMARK(BM_FormatUidSetMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
