// The local actions on the generated store of a million messages, through
// the Core's action calls (one job per account, the engine's own clock):
// marking one message of a 20,000-message conversation, moving a thousand
// messages to Trash, one move behind a thousand pending ones, undoing a
// thousand-message move and emptying a folder of 10,000.
//
// Everything a benchmark writes, its setup included, happens inside one
// transaction rolled back at its end, and every round is rolled back to a
// savepoint, so the cached store stays as generated and each round starts
// from the same rows.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "grouping/conversation.h"
#include "store/messages.h"
#include "store/store.h"
#include "support/command_layer.h"
#include "support/store_gen.h"

namespace ostrakon::bench {
namespace {

const AccountId kAccount(kGenAccount);

struct Fixture {
  Fixture()
      : store(store::Store::open(generated_store().string())),
        core(core::Core::create(store, memory_secrets())) {}
  std::shared_ptr<store::Store> store;
  core::Core core;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Opened and rolled back the store's own way, so the operations inside
// join them as nested savepoints.
void begin(store::Store& store) {
  store.with_conn([](store::Conn& c) { store::detail::begin_transaction(c); });
}
void roll_back(store::Store& store) {
  store.with_conn([](store::Conn& c) { store::detail::rollback_transaction(c); });
}

// The benchmark's writes, all rolled back when it ends.
struct RolledBack {
  explicit RolledBack(store::Store& s) : store(s) { begin(store); }
  ~RolledBack() { roll_back(store); }
  store::Store& store;
};

// One round's writes, rolled back outside the timing.
void begin_round(store::Store& store) { begin(store); }
void end_round(benchmark::State& state, store::Store& store) {
  state.PauseTiming();
  roll_back(store);
  state.ResumeTiming();
}

std::vector<MessageId> ids_in(store::Store& store, const std::string& folder, int64_t count,
                              int64_t offset = 0) {
  return store.with_conn([&](store::Conn& c) {
    return c.query_all(
        "SELECT id FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL ORDER BY seq "
        "LIMIT ?2 OFFSET ?3",
        [](const store::Row& r) { return MessageId(r.text_at(0)); }, folder, count, offset);
  });
}

void BM_MarkSeenInBigConversation(benchmark::State& state) {
  auto& f = fixture();
  RolledBack rolled(*f.store);
  constexpr int64_t kSize = 20'000;
  const GenOptions options;
  const ConversationId conversation("CONVBIG000000000000000000");
  f.store->with_conn([&](store::Conn& c) {
    c.execute("INSERT INTO identities (id, canonical_name) VALUES ('IDBIG', 'Mailing list')");
    c.execute(
        "INSERT INTO identity_addresses (identity_id, address_normalized, first_seen, last_seen) "
        "VALUES ('IDBIG', 'list@example.org', 0, 0)");
    c.execute("INSERT INTO conversations (id, identity_id) VALUES (?1, 'IDBIG')", conversation);
    for (int64_t i = 0; i < kSize; ++i) {
      auto m = gen_message(options, options.messages + i);
      m.folder_id = FolderId(gen_folder_id(0));
      m.uid = static_cast<uint32_t>(options.messages + i + 1);
      m.conversation_id = conversation;
      m.from = {Address{"Mailing list", "list@example.org"}};
      m.flags = {};
      store::upsert_message(c, m);
    }
    grouping::recompute_conversation_aggregates(c, conversation,
                                                identity::SelfSet({"me@example.org"}));
  });
  const std::vector<MessageId> one{gen_message(options, options.messages + kSize / 2).id};
  for (auto _ : state) {
    begin_round(*f.store);
    benchmark::DoNotOptimize(f.core.flag_command(one, Flag::Seen, true));
    end_round(state, *f.store);
  }
}
BENCHMARK(BM_MarkSeenInBigConversation)->Unit(benchmark::kMillisecond);

void BM_MoveThousandToTrash(benchmark::State& state) {
  auto& f = fixture();
  RolledBack rolled(*f.store);
  const auto ids = ids_in(*f.store, gen_folder_id(0), 1000);
  for (auto _ : state) {
    begin_round(*f.store);
    benchmark::DoNotOptimize(f.core.move_command(ids, SpecialUse::Trash));
    end_round(state, *f.store);
  }
}
BENCHMARK(BM_MoveThousandToTrash)->Unit(benchmark::kMillisecond);

void BM_MoveWithBusyQueue(benchmark::State& state) {
  auto& f = fixture();
  RolledBack rolled(*f.store);
  // A thousand single-message moves still waiting for the server.
  for (const auto& id : ids_in(*f.store, gen_folder_id(0), 1000)) {
    f.core.move_command({id}, SpecialUse::Archive);
  }
  const auto one = ids_in(*f.store, gen_folder_id(0), 1, 5000);
  for (auto _ : state) {
    begin_round(*f.store);
    benchmark::DoNotOptimize(f.core.move_command(one, SpecialUse::Trash));
    end_round(state, *f.store);
  }
}
BENCHMARK(BM_MoveWithBusyQueue)->Unit(benchmark::kMillisecond);

void BM_UndoThousandMove(benchmark::State& state) {
  auto& f = fixture();
  RolledBack rolled(*f.store);
  const auto ids = ids_in(*f.store, gen_folder_id(0), 1000);
  for (auto _ : state) {
    state.PauseTiming();
    begin_round(*f.store);
    const auto queued = f.core.move_command(ids, SpecialUse::Trash);
    if (queued.size() != 1) state.SkipWithError("the move queued no action");
    state.ResumeTiming();
    if (!f.core.undo_action(ActionId(queued.at(0)))) state.SkipWithError("undo answered false");
    end_round(state, *f.store);
  }
}
BENCHMARK(BM_UndoThousandMove)->Unit(benchmark::kMillisecond);

void BM_EmptyFolderTenThousand(benchmark::State& state) {
  auto& f = fixture();
  RolledBack rolled(*f.store);
  // A folder of 10,000 synced messages, taken from the inbox.
  const FolderId bulk("FOLDERBULK0000000000000000");
  Folder folder;
  folder.id = bulk;
  folder.account_id = kAccount;
  folder.path = folder.name = "Bulk";
  folder.uidvalidity = 1;
  f.store->upsert_folder(folder);
  f.store->with_conn([&](store::Conn& c) {
    c.execute(
        "UPDATE messages SET folder_id = ?1 WHERE seq IN (SELECT seq FROM messages "
        "WHERE folder_id = ?2 AND uid IS NOT NULL ORDER BY seq LIMIT 10000)",
        bulk, gen_folder_id(0));
  });
  for (auto _ : state) {
    begin_round(*f.store);
    f.core.empty_folder(kAccount, bulk);
    end_round(state, *f.store);
  }
}
BENCHMARK(BM_EmptyFolderTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
