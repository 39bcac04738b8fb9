// The replay of the action queue. Against Dovecot on loopback: 200 queued
// actions (100 single mark_seen, 50 archives of ten, 50 flags), and the
// floor under it, the same SELECT and UID commands through ImapClient with
// two one-row commits per action; each on a fresh server and store, so both
// meet the same mailboxes round by round. BM_ReplayDovecot reports its time
// over that of floor rounds run by its side. And the
// bookkeeping alone: 1,000 actions on a copy of the generated
// million-message store against a transport that answers at once.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/local.h"
#include "actions/process.h"
#include "imap/client.h"
#include "support/store_gen.h"
#include "testing/counting_transport.h"
#include "testing/dovecot.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::bench {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'800'000'000'000;
// The replay runs once the moves' undo hold is over, whatever the machine's
// clock says: before that it leaves the archives queued.
const int64_t kReplayAt = actions::undo_hold_ends(kNow);
constexpr int kSingleSeen = 100;
constexpr int kArchives = 50;
constexpr int kArchiveSize = 10;
constexpr int kFlags = 50;
constexpr int kActions = kSingleSeen + kArchives + kFlags;
constexpr int kMessagesPerRound = kSingleSeen + kArchives * kArchiveSize + kFlags;

// Queues the mix over `ids` (kMessagesPerRound of them, or `scale` times
// that for `scale` times the actions): single mark_seen, archives of ten,
// single flags.
void queue_mix(store::Store& store, const AccountId& account, const std::vector<MessageId>& ids,
               int scale) {
  event::EventBus events;
  const identity::SelfSet self({"alice@example.org"});
  size_t next = 0;
  auto take = [&](size_t n) {
    std::vector<MessageId> out(ids.begin() + static_cast<ptrdiff_t>(next),
                               ids.begin() + static_cast<ptrdiff_t>(next + n));
    next += n;
    return out;
  };
  for (int i = 0; i < kSingleSeen * scale; ++i) {
    actions::apply_flag(store, events, self, account, take(1), Flag::Seen, true, kNow);
  }
  for (int i = 0; i < kArchives * scale; ++i) {
    actions::apply_move_to_special(store, events, self, account, take(kArchiveSize),
                                   SpecialUse::Archive, kNow);
  }
  for (int i = 0; i < kFlags * scale; ++i) {
    actions::apply_flag(store, events, self, account, take(1), Flag::Flagged, true, kNow);
  }
}

// ---- against Dovecot ----

struct DovecotReplay {
  DovecotReplay()
      : store(testing::open_store_with_special_folders(dir / "ostrakon.sqlite3",
                                                       "alice@example.org")) {
    testing::add_conversation(*store, "c");
    client.host = "127.0.0.1";
    client.port = server.tls_port();
    client.login = server.user();
    client.password = server.password();
    client.pinned_cert_sha256 = server.self_signed_sha256();
    client.connect();
    for (const auto& folder : store->list_folders(account)) {
      const auto s = client.select(folder.path, imap::SelectMode::plain());
      store->set_folder_status(folder.id, s.uidvalidity, s.uidnext, std::nullopt);
    }
  }

  // New mail in INBOX filed as local rows, and the round's actions queued.
  void prepare_round() {
    std::vector<std::string> mail;
    for (int i = 0; i < kMessagesPerRound; ++i) {
      mail.push_back(testing::make_message(fmt::format("round {} message {}", round, i)));
    }
    server.deliver_many("INBOX", mail);
    const auto uids = server.uids("INBOX");
    std::vector<MessageId> ids;
    store->transaction([&](store::Conn&) {
      for (size_t i = uids.size() - kMessagesPerRound; i < uids.size(); ++i) {
        const auto id = fmt::format("R{}M{}", round, i);
        testing::add_message(*store, id, "inbox", uids[i], "c");
        ids.emplace_back(id);
      }
    });
    queue_mix(*store, account, ids, 1);
    ++round;
  }

  testing::Dovecot server;
  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  const AccountId account{"A"};
  imap::ImapClient client;
  int round = 0;
};

// Each benchmark starts on a server and a store of its own: Dovecot's
// answers slow down as its maildirs fill round after round, and the replay
// measured on the floor's leftovers would be charged for that.
std::unique_ptr<DovecotReplay> fresh_replay() { return std::make_unique<DovecotReplay>(); }

// One round of the floor: the round's actions replayed by hand, the same
// commands and two one-row commits each. Its seconds.
double floor_round(DovecotReplay& r) {
  const auto pending = r.store->pending_actions();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& action : pending) {
    r.store->claim_pending_action(action.id);
    const auto target = ActionTarget::from_json(action.target_json);
    std::vector<uint32_t> uids;
    for (const auto& ref : target.refs) uids.push_back(*ref.uid);
    r.client.select(target.refs.at(0).path, imap::SelectMode::plain());
    switch (action.action_type) {
      case ActionType::MarkSeen:
        r.client.store_flags(uids, {Flag::Seen}, imap::StoreMode::Add);
        break;
      case ActionType::Flag:
        r.client.store_flags(uids, {Flag::Flagged}, imap::StoreMode::Add);
        break;
      default:
        r.client.move_messages(uids, MovePayload::from_json(action.payload_json).dest_path);
        break;
    }
    r.store->set_action_status(action.id, ActionStatus::Done, std::nullopt);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReplayFloor(benchmark::State& state) {
  const auto fresh = fresh_replay();
  auto& r = *fresh;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.prepare_round();
    state.ResumeTiming();
    seconds += floor_round(r);
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_ReplayFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// over_floor compares with floor rounds run beside the replay's, on a server
// of their own, each round taking turns to go first: the disk and the load
// change from one minute to the next, and a benchmark run after another in
// the same process was measured up to 1.8 times slower than the same one
// run first.
void BM_ReplayDovecot(benchmark::State& state) {
  const auto fresh = fresh_replay();
  const auto fresh_floor = fresh_replay();
  auto& r = *fresh;
  event::EventBus events;
  double seconds = 0, floor_seconds = 0;
  size_t commands = 0;
  bool floor_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    r.prepare_round();
    fresh_floor->prepare_round();
    if (floor_first) floor_seconds += floor_round(*fresh_floor);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    testing::CountingTransport counted(r.client);
    const auto [applied, failed] =
        actions::process_queue(counted, *r.store, events, r.account, kReplayAt);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (!floor_first) floor_seconds += floor_round(*fresh_floor);
    floor_first = !floor_first;
    state.ResumeTiming();
    commands += counted.calls.size();
    if (applied != kActions || failed != 0) {
      state.SkipWithError(fmt::format("applied {}, failed {}", applied, failed).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kActions);
  state.counters["commands_per_action"] =
      static_cast<double>(commands) / static_cast<double>(state.iterations() * kActions);
  if (floor_seconds > 0) state.counters["over_floor"] = seconds / floor_seconds;
}
BENCHMARK(BM_ReplayDovecot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- the bookkeeping alone ----

// Answers every command at once, as if the server took no time: what is
// left is the replay's own work on the store.
class InstantTransport : public imap::ImapTransport {
 public:
  std::vector<std::string> connect() override { return {"IMAP4rev1", "MOVE", "UIDPLUS"}; }
  std::vector<imap::RawFolder> list_folders() override { return {}; }
  imap::SelectResult select(const std::string&, const imap::SelectMode&) override { return {}; }
  std::vector<imap::FetchedEnvelope> fetch_envelopes(const std::vector<uint32_t>&) override {
    return {};
  }
  std::vector<imap::FlagChange> fetch_flag_changes(uint64_t) override { return {}; }
  std::vector<uint32_t> search_new_uids(uint32_t) override { return {}; }
  std::vector<uint32_t> search_all_uids() override { return {}; }
  std::vector<imap::FlagChange> fetch_flags(const std::vector<uint32_t>&) override { return {}; }
  std::string fetch_body(uint32_t) override { return {}; }
  std::string fetch_part(uint32_t, const std::string&) override { return {}; }
  void store_flags(const std::vector<uint32_t>&, const std::vector<Flag>&,
                   imap::StoreMode) override {}
  imap::MoveOutcome move_messages(const std::vector<uint32_t>&, const std::string&) override {
    return {};
  }
  bool expunge_exactly(const std::vector<uint32_t>&) override { return true; }
  std::vector<uint32_t> search_message_id(const std::string&) override { return {}; }
  void expunge(const std::string&, const std::vector<uint32_t>&) override {}
  std::optional<uint32_t> append(const std::string&, const std::vector<Flag>&,
                                 const std::string&) override {
    return std::nullopt;
  }
  imap::IdleOutcome idle_wait(uint64_t) override { return imap::IdleOutcome::TimedOut; }
  bool has_session() const override { return true; }
};

// A copy of the generated store: the replay commits for real, as it does
// at home, and the cached file stays as generated.
void BM_ReplayBookkeeping(benchmark::State& state) {
  constexpr int kScale = 5;  // 1,000 actions a round
  testing::TempDir dir;
  const auto copy = dir / "ostrakon.sqlite3";
  fs::copy_file(generated_store(), copy);
  auto store = store::Store::open(copy.string());
  const AccountId account(kGenAccount);
  InstantTransport transport;
  event::EventBus events;
  int64_t offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto ids = store->with_conn([&](store::Conn& c) {
      return c.query_all(
          "SELECT id FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL ORDER BY seq "
          "LIMIT ?2 OFFSET ?3",
          [](const store::Row& r) { return MessageId(r.text_at(0)); }, gen_folder_id(0),
          kMessagesPerRound * kScale, offset);
    });
    offset += kMessagesPerRound * kScale;
    queue_mix(*store, account, ids, kScale);
    state.ResumeTiming();
    const auto [applied, failed] =
        actions::process_queue(transport, *store, events, account, kReplayAt);
    if (applied != kActions * kScale || failed != 0) {
      state.SkipWithError(fmt::format("applied {}, failed {}", applied, failed).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kActions * kScale);
}
BENCHMARK(BM_ReplayBookkeeping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace ostrakon::bench

BENCHMARK_MAIN();
