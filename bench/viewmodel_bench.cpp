// The two large view-model jobs: the conversation list of 50,000 rows written
// as one JSON text, and a draft argument carrying a 25 MB attachment read
// into its record (parse plus reader, with the peak of heap bytes held).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/inputs.h"
#include "json/strict.h"
#include "text/base64.h"
#include "viewmodel/list_json.h"

namespace {

// Heap bytes in use and their peak, for the memory counter.
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

// Adds a block to the live count and raises the peak when the new total passes it, without a lock.
void note_alloc(size_t n) {
  // fetch_add returns the count before the addition, so `n` is added once more to get the total
  // that includes this block.
  const size_t now = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  // A failed exchange reloads `peak`, so the loop ends once another thread has recorded a total at
  // least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(size_t n) {
  // The size is kept in front of the block so delete can account for it.
  auto* p = static_cast<size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  note_alloc(n);
  // Skipping a whole max_align_t, though the size needs only a size_t, keeps the returned address
  // aligned for any ordinary type.
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // Steps back exactly as far as operator new stepped forward; if the two offsets differ, the size
  // read and the address freed are both wrong.
  auto* base = reinterpret_cast<size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_live.fetch_sub(*base);
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace ostrakon::viewmodel {
namespace {

std::vector<ConversationVm> enriched_rows(size_t n) {
  std::vector<ConversationVm> rows(n);
  for (size_t i = 0; i < n; ++i) {
    auto& r = rows[i];
    r.id = ConversationId(generate_ulid_at(1700000000000 + static_cast<int64_t>(i)));
    r.identity_id = IdentityId(generate_ulid_at(1600000000000 + static_cast<int64_t>(i)));
    // Every third row, from row 0 on, has quotes in its name that JSON must escape; the others
    // have Cyrillic names.
    r.name = i % 3 ? "Анна Петрова" : "Support \"Team\"";
    r.primary_address = "sender" + std::to_string(i) + "@example.com";
    r.avatar_color = static_cast<int32_t>(i % 12);
    r.participants_extra = static_cast<int32_t>(i % 4);
    r.is_mailing_list = i % 7 == 0;
    // Rows run from newest to oldest; row 49,999 lies 2,999,940,000 below row 0, more than a
    // signed 32-bit product could hold.
    r.last_message_at = 1718000000000 - static_cast<int64_t>(i) * 60000;
    r.snippet = "Добрый день! Высылаю отчёт за квартал, посмотрите, пожалуйста, до пятницы.";
    r.unread = static_cast<int64_t>(i % 5);
    r.pinned = i < 10;
    r.muted = i % 11 == 0;
    r.flagged = i % 9 == 0;
    r.has_attachments = i % 2 == 0;
    r.allow_remote_images = i % 13 == 0;
  }
  return rows;
}

void BM_ConversationVmJson(benchmark::State& state) {
  // Built before the loop, so the timing covers only writing and freeing the text.
  const auto rows = enriched_rows(50000);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_json_text(rows);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConversationVmJson)->Unit(benchmark::kMillisecond);

// The same rows through the ordered_json tree, for comparison.
void BM_ConversationVmJsonTree(benchmark::State& state) {
  const auto rows = enriched_rows(50000);
  for (auto _ : state) {
    std::string text = json::dump(to_json(rows));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ConversationVmJsonTree)->Unit(benchmark::kMillisecond);

std::string draft_argument(size_t attachment_bytes) {
  std::string bytes(attachment_bytes, '\0');
  uint32_t x = 12345;
  for (auto& c : bytes) {
    // The product wraps modulo 2^32. The top byte is used because the low bits of such a generator
    // repeat after short cycles; the fixed seed gives the same attachment on each run.
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return R"({"draft":{"account_id":"01J5Z3C0NV000000000000000A","to":[{"name":"Анна","address":"a@example.com"}],"cc":[],"subject":"Отчёт","text_body":"Добрый день!\nВысылаю отчёт.\n","html_body":null,"attachments":[{"filename":"report.pdf","mime_type":"application/pdf","content_b64":")" +
         text::base64_encode(bytes) +
         R"("}],"in_reply_to":null,"references":[],"from_address":null,"replaces_message_id":null},"delaySecs":5,"optimistic":true})";
}

void BM_ReadDraftInput(benchmark::State& state) {
  const std::string text = draft_argument(25u << 20);
  size_t peak = 0;
  for (auto _ : state) {
    const size_t base = g_live.load();
    // `base` already includes the argument text, so the peak restarts there and shows only what
    // parsing and reading add.
    g_peak.store(base);
    json::Value args = json::parse(text);
    // `draft` is the first key that draft_argument writes, hence index 0.
    auto& draft = args.members[0].second;
    core::DraftInput input = core::draft_input_from_json(std::move(draft));
    benchmark::DoNotOptimize(input);
    peak = g_peak.load() - base;
  }
  state.counters["text_mb"] = static_cast<double>(text.size()) / 1e6;
  // Heap growth relative to the text: 2.0 would mean that the peak added twice the text's size.
  state.counters["peak_per_text"] = static_cast<double>(peak) / static_cast<double>(text.size());
}
BENCHMARK(BM_ReadDraftInput)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrakon::viewmodel

BENCHMARK_MAIN();
