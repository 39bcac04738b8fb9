// The reading commands through the command layer's `call`, on the generated
// store of a million messages in 50,000 conversations: the conversation list
// (all, one folder, unread), search, the sidebar counts, the identity list
// and a stored body of 100 KB of HTML. Every timing includes the job's trip
// through the worker pool, the engine lock and the JSON reply; the CPU
// column is the whole process's, which on a loaded machine tells more
// than the wall clock.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "store/store.h"
#include "support/command_layer.h"
#include "support/store_gen.h"

namespace ostrakon::bench {
namespace {

// The rank of a word in about 1 % of the messages, and of one in a handful.
constexpr int64_t kCommonRank = 180;
constexpr int64_t kRareRank = 300'000;
// The most frequent non-trivial words: in well over 10 % of the messages.
constexpr int64_t kFrequentRank = 2;

struct Fixture {
  Fixture() : store(store::Store::open(generated_store().string())), layer(store) {}
  std::shared_ptr<store::Store> store;
  BenchLayer layer;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Fails the benchmark on an error reply; the reply's size otherwise.
size_t checked(benchmark::State& state, const commands::CommandReply& reply) {
  if (!reply.ok) state.SkipWithError(reply.body.c_str());
  return reply.body.size();
}

int64_t count_rows(const std::string& sql) {
  return fixture()
      .store
      ->with_conn([&](store::Conn& c) {
        return c.query_one(sql, [](const store::Row& r) { return r.i64_at(0); });
      })
      .value_or(0);
}

// How many messages a plain word matches in the full-text index, past the
// search's limit of 100.
int64_t fts_matches(const std::string& word) {
  return count_rows(
      fmt::format("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH '\"{}\"'", word));
}

void run_list(benchmark::State& state, const std::string& args) {
  auto& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) bytes = checked(state, f.layer.call("list_conversations", args));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_CommandListConversations_all(benchmark::State& state) {
  run_list(state, R"({"filter":"all"})");
}
void BM_CommandListConversations_inbox(benchmark::State& state) {
  run_list(state, fmt::format(R"({{"filter":"all","accountId":"{}","folderId":"{}"}})", kGenAccount,
                              gen_folder_id(0)));
}
void BM_CommandListConversations_unread(benchmark::State& state) {
  run_list(state, R"({"filter":"unread"})");
}
BENCHMARK(BM_CommandListConversations_all)
    ->Name("BM_CommandListConversations/all")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandListConversations_inbox)
    ->Name("BM_CommandListConversations/inbox")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandListConversations_unread)
    ->Name("BM_CommandListConversations/unread")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void run_search(benchmark::State& state, const std::string& query, int64_t matches) {
  auto& f = fixture();
  const auto args = json::dump(json::Ordered{{"query", query}});
  size_t bytes = 0;
  for (auto _ : state) bytes = checked(state, f.layer.call("search", args));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  if (matches >= 0) state.counters["matches"] = static_cast<double>(matches);
}

void BM_CommandSearch(benchmark::State& state, int which) {
  switch (which) {
    case 0: {
      const auto word = gen_word(kRareRank);
      run_search(state, word, fts_matches(word));
      break;
    }
    case 1: {
      const auto word = gen_word(kCommonRank);
      run_search(state, word, fts_matches(word));
      break;
    }
    case 2: {
      const auto address = gen_address(0, 0);
      run_search(state, "from:" + address,
                 count_rows(fmt::format(
                     "SELECT count(*) FROM messages WHERE from_json LIKE '%\"{}\"%'", address)));
      break;
    }
    case 3: {
      const auto word = gen_word(kCommonRank);
      run_search(state, word + " is:unread", fts_matches(word));
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_CommandSearch, rare_word, 0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommandSearch, common_word, 1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommandSearch, from_address, 2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommandSearch, word_unread, 3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Words in most messages and a prefix that opens onto several of them: what
// a user gets after typing two letters.
void BM_CommandSearchBroadPrefix(benchmark::State& state, int which) {
  if (which == 0) {
    const auto word = gen_word(kFrequentRank);
    run_search(state, word, fts_matches(word));
  } else {
    run_search(state, "re", -1);
  }
}
BENCHMARK_CAPTURE(BM_CommandSearchBroadPrefix, frequent_word, 0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommandSearchBroadPrefix, prefix_re, 1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CommandSidebarCounts(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) checked(state, f.layer.call("sidebar_counts"));
}
BENCHMARK(BM_CommandSidebarCounts)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CommandListIdentities(benchmark::State& state) {
  auto& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) bytes = checked(state, f.layer.call("list_identities"));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CommandListIdentities)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A newsletter-like HTML body of about `size` bytes: tables, inline styles,
// links and remote images, as the bulk of real HTML mail is.
std::string newsletter_html(size_t size) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>td{padding:4px}"
      ".c{color:#333}</style></head><body><table width=\"600\" cellpadding=\"0\">";
  for (int i = 0; html.size() < size; ++i) {
    html += fmt::format(
        "<tr><td class=\"c\" style=\"font-family:Arial;font-size:14px\"><h2>Новость {0}: "
        "project update</h2><p>Отчёт за неделю {0}. Lorem ipsum dolor sit amet, consectetur "
        "adipiscing elit, sed do eiusmod tempor <b>incididunt</b> ut labore et dolore.</p>"
        "<img src=\"https://img.example.com/n/{0}.png\" width=\"560\" alt=\"\">"
        "<a href=\"https://news.example.com/item/{0}?utm_source=mail\">Читать дальше</a>"
        "</td></tr>\n",
        i);
  }
  html += "</table></body></html>";
  return html;
}

// The body is written for the run and removed after it, so the cached file
// keeps its content.
void BM_CommandGetMessageBody(benchmark::State& state) {
  auto& f = fixture();
  const MessageId id(gen_message(GenOptions{}, 12'345).id);
  const auto html = newsletter_html(100 * 1024);
  f.store->with_conn([&](store::Conn& c) {
    c.execute(
        "INSERT OR REPLACE INTO message_bodies (message_id, mime_structure_json, text_plain, "
        "text_html, fetched_at) VALUES (?1, '{}', ?2, ?3, 1)",
        id, std::string("Plain part.\n"), html);
    c.execute("UPDATE messages SET body_state = 'full' WHERE id = ?1", id);
  });
  const auto args = fmt::format(R"({{"messageId":"{}","allowImages":false}})", id.text());
  size_t bytes = 0;
  for (auto _ : state) bytes = checked(state, f.layer.call("get_message_body", args));
  f.store->with_conn([&](store::Conn& c) {
    c.execute("DELETE FROM message_bodies WHERE message_id = ?1", id);
    c.execute("UPDATE messages SET body_state = 'none' WHERE id = ?1", id);
  });
  state.counters["html_bytes"] = static_cast<double>(html.size());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CommandGetMessageBody)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
