// The conversation list and the unread total on the generated store of a
// million messages in 50,000 conversations.
#include <benchmark/benchmark.h>

#include "core/conversation_list.h"
#include "store/store.h"
#include "support/store_gen.h"

namespace ostrakon::bench {
namespace {

// Opened once, on the first call, and shared by the benchmarks here. They call it before their
// timed loops, so opening the store is not measured.
store::Store& big_store() {
  static auto store = [] {
    auto s = store::Store::open(generated_store().string());
    if (const char* p = getenv("PRAGMAS")) s->with_conn([&](store::Conn& c) { c.exec_batch(p); });
    return s;
  }();
  return *store;
}

// range(0): 0 every account, 1 the INBOX folder; range(1): the filter code.
void BM_ListConversations(benchmark::State& state) {
  auto& store = big_store();
  const auto scope = state.range(0) == 0 ? store::ConversationScope::all()
                                         : store::ConversationScope::folder(
                                               AccountId(kGenAccount), FolderId(gen_folder_id(0)));
  const auto filter = static_cast<uint8_t>(state.range(1));
  size_t rows = 0;
  // Each iteration builds the full row list and keeps only its size; the counter shows the last
  // one.
  for (auto _ : state)
    rows =
        core::read_conversation_rows(store, scope, static_cast<store::ConversationFilter>(filter))
            .size();
  state.counters["rows"] = static_cast<double>(rows);
}
// The product gives six runs, both scopes with each of the three filter codes; {1, 4} reads the
// inbox with filter 4.
BENCHMARK(BM_ListConversations)
    ->ArgsProduct({{0, 1}, {0, 1, 4}})
    ->ArgNames({"inbox", "filter"})
    ->Unit(benchmark::kMillisecond);

void BM_TotalUnread(benchmark::State& state) {
  auto& store = big_store();
  int64_t unread = 0;
  for (auto _ : state) unread = store.total_unread();
  state.counters["unread"] = static_cast<double>(unread);
}
BENCHMARK(BM_TotalUnread)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
