// The pure rules of a pass: strategy choice, back-off, the idle wait and the
// reading of failures.
#include <gtest/gtest.h>

#include <limits>

#include "actions/process.h"
#include "model/action.h"
#include "sync/strategy.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::sync {
namespace {

using Kind = imap::SelectMode::Kind;

// A stored UIDVALIDITY makes the pass non-initial, and a stored mod-sequence is also needed for a
// delta strategy. With 3 and 7 stored, QRESYNC wins over CONDSTORE; without the mod-sequence the
// same capabilities give Plain and Full. Names must match whole, in any letter case, so QRESYNC2
// counts for nothing.
TEST(DecideStrategy, CapabilitiesAndStoredPositionPickModeAndStrategy) {
  struct Case {
    const char* name;
    std::optional<uint64_t> modseq;
    std::optional<uint32_t> uidvalidity;
    std::vector<std::string> caps;
    Kind mode;
    bool initial;
    SyncStrategy strategy;
  };
  const Case cases[] = {
      {"never synced, QRESYNC only",
       std::nullopt,
       std::nullopt,
       {"QRESYNC"},
       Kind::Condstore,
       true,
       SyncStrategy::Full},
      {"never synced, nothing",
       7,
       std::nullopt,
       {"IMAP4rev1"},
       Kind::Plain,
       true,
       SyncStrategy::Full},
      {"lower-case qresync counts", 7, 3, {"qresync"}, Kind::Qresync, false, SyncStrategy::Qresync},
      {"QRESYNC2 does not count", 7, 3, {"QRESYNC2"}, Kind::Plain, false, SyncStrategy::Full},
      {"CONDSTOREX does not count", 7, 3, {"CONDSTOREX"}, Kind::Plain, false, SyncStrategy::Full},
      {"QRESYNC without modseq, CONDSTORE",
       std::nullopt,
       3,
       {"QRESYNC", "CONDSTORE"},
       Kind::Plain,
       false,
       SyncStrategy::Full},
      {"CONDSTORE with modseq",
       7,
       3,
       {"CONDSTORE"},
       Kind::Condstore,
       false,
       SyncStrategy::Condstore},
      {"both with modseq",
       7,
       3,
       {"CONDSTORE", "QRESYNC"},
       Kind::Qresync,
       false,
       SyncStrategy::Qresync},
  };
  for (const auto& c : cases) {
    const auto d = decide_strategy(c.modseq, c.uidvalidity, c.caps);
    EXPECT_EQ(d.mode.kind, c.mode) << c.name;
    EXPECT_EQ(d.initial, c.initial) << c.name;
    EXPECT_EQ(d.strategy, c.strategy) << c.name;
    // Dereferencing the optionals needs both to be set, which holds for the rows that expect
    // Qresync.
    if (c.mode == Kind::Qresync) {
      EXPECT_EQ(d.mode.uidvalidity, *c.uidvalidity) << c.name;
      EXPECT_EQ(d.mode.highestmodseq, *c.modseq) << c.name;
    }
  }
}

// The delay is 1000 ms doubled once per attempt: attempt 5 gives 32000, and attempt 6 would give
// 64000 but is held at 60000. The largest attempt number is there because a plain shift by it
// would be undefined, so the cap can't wait until after the shift.
TEST(BackoffMs, DoublesFromOneSecondAndStopsAtAMinute) {
  const std::pair<uint32_t, uint64_t> cases[] = {
      {0, 1000},  {1, 2000},  {2, 4000},
      {3, 8000},  {4, 16000}, {5, 32000},
      {6, 60000}, {7, 60000}, {std::numeric_limits<uint32_t>::max(), 60000}};
  for (auto [attempt, ms] : cases) EXPECT_EQ(backoff_ms(attempt), ms) << attempt;
}

// Minutes are held to 1 through 29, then multiplied: 28 gives 1680, anything from 29 up gives
// 1740. INT64_MAX / 60 + 1 is the smallest value whose product with 60 overflows, so the clamp has
// to come before the multiplication.
TEST(IntervalSecs, MinutesClampedWithoutOverflow) {
  const std::pair<int64_t, uint64_t> cases[] = {
      {0, 60},
      {-5, 60},
      {std::numeric_limits<int64_t>::min(), 60},
      {1, 60},
      {5, 300},
      {28, 1680},
      {29, 1740},
      {std::numeric_limits<int64_t>::max() / 60 + 1, 1740},
      {std::numeric_limits<int64_t>::max(), 1740}};
  for (auto [minutes, secs] : cases) EXPECT_EQ(interval_secs(minutes), secs) << minutes;
}

class IdleTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    store = testing::open_store_with_inbox(dir.path() / "s.sqlite3", "me@home.org");
    Account other = store->get_account(AccountId("A"));
    other.id = AccountId("B");
    other.email = "other@home.org";
    store->upsert_account(other);
  }
  // The due time goes into the payload's send_after, while created_at stays at 1 and so can't
  // stand in for it. A non-empty payload replaces the generated JSON, which lets a test queue one
  // that can't be parsed.
  void send_due(const std::string& account, int64_t at, const std::string& payload = {}) {
    Action a;
    a.id = ActionId::generate();
    a.account_id = AccountId(account);
    a.action_type = ActionType::Send;
    SendPayload p;
    p.envelope_from = "me@home.org";
    p.envelope_to = {"you@ex.org"};
    p.send_after = at;
    a.payload_json = payload.empty() ? p.to_json() : payload;
    a.created_at = 1;
    store->enqueue_action(a);
  }
  // The undo hold counts from created_at, so a caller puts a move inside or past its hold by
  // choosing `at` relative to now.
  void move_queued(const std::string& account, int64_t at, ActionType type = ActionType::Move,
                   int32_t attempts = 0) {
    Action a;
    a.id = ActionId::generate();
    a.account_id = AccountId(account);
    a.action_type = type;
    a.payload_json = "{}";
    a.created_at = at;
    a.attempts = attempts;
    store->enqueue_action(a);
  }
  // Declared before the store so that it is destroyed after it: the fixture drops its hold on the
  // open database first.
  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
};

// The replay may take up a move only once its undo window is over: the wait
// ends then, rounded up, so the pass after it finds the move free. A move
// whose window is already over (it ended while the pass ran) is due now.
TEST_F(IdleTimeout, AMoveHeldForItsUndoEndsTheWaitWhenItMayBeReplayed) {
  constexpr int64_t kNow = 1'800'000'000'000;
  const AccountId a("A");
  // The end of a hold that starts at 0 is the hold's length in ms, so the rows below needn't
  // repeat the number.
  const int64_t hold = actions::undo_hold_ends(0);
  struct Case {
    const char* name;
    std::vector<int64_t> moves_ago;  // of account A, ms before now
    std::vector<int64_t> sends_after_now;
    uint64_t secs;
    int32_t attempts = 0;  // of those moves
  };
  // A hold rounds up: a move queued hold - 1500 ms ago has 1500 ms left and gives 2, since waking
  // after 1 second would find it still held. A send rounds down, 2500 ms giving 2. The smallest
  // wait wins, and an untried move past its hold gives 0 even beside a send or a held move.
  const Case cases[] = {
      {"a move just queued", {0}, {}, static_cast<uint64_t>((hold + 999) / 1000)},
      {"the youngest move's hold ends last", {0, hold - 1500}, {}, 2},
      {"a move whose hold is over is due now", {hold}, {}, 0},
      {"a move whose hold ended a moment ago, beside a held one", {0, hold + 1}, {}, 0},
      {"a move whose hold is over, with a send", {hold}, {2500}, 0},
      {"a move the replay already tried waits for the regular pass", {hold}, {}, 300, 1},
      {"an earlier send", {0}, {2500}, 2},
      {"a later send", {hold - 1001}, {90'000}, 2},
  };
  for (const auto& c : cases) {
    // The expected seconds hold only if no action of an earlier row is still queued: a due move
    // left behind would turn later waits into 0.
    SetUp();
    // Either of these two would give 0 if it counted, so the rows that expect more show that
    // account and action type are both checked.
    move_queued("B", kNow - hold);                        // another account's move, due
    move_queued("A", kNow - hold, ActionType::MarkSeen);  // no undo window
    for (auto d : c.moves_ago) move_queued("A", kNow - d, ActionType::Move, c.attempts);
    for (auto d : c.sends_after_now) send_due("A", kNow + d);
    EXPECT_EQ(idle_timeout_secs(*store, a, kNow), c.secs) << c.name;
  }
}

TEST_F(IdleTimeout, EarliestFutureSendOfThisAccountShortensTheInterval) {
  constexpr int64_t kNow = 1'800'000'000'000;
  const AccountId a("A");
  struct Case {
    const char* name;
    std::vector<int64_t> sends_after_now;  // of account A
    int64_t minutes;
    uint64_t secs;
  };
  // Sends round down, but not below 1: 2999 ms gives 2 and 999 ms gives 1. The last row puts a
  // send at INT64_MAX, where careless time arithmetic could overflow, and its 1000 minutes are
  // clamped to 29, which gives 1740.
  const Case cases[] = {
      {"nothing pending", {}, 5, 300},
      {"1500 ms", {1500}, 5, 1},
      {"999 ms", {999}, 5, 1},
      {"2999 ms", {2999}, 5, 2},
      {"earliest of two", {90'000, 20'500}, 5, 20},
      {"beyond the interval", {400'000}, 5, 300},
      {"due now or past: ignored", {0, -5000}, 5, 300},
      {"far future, long interval", {std::numeric_limits<int64_t>::max() - kNow}, 1000, 1740},
  };
  for (const auto& c : cases) {
    SetUp();
    auto s = store->get_settings();
    s.sync_interval_min = c.minutes;
    store->update_settings(s);
    // B's send would cut the wait to 1 second if it counted. The unreadable payload must be
    // skipped without an exception, or no row would reach its comparison.
    send_due("B", kNow + 1000);          // another account's send
    send_due("A", kNow + 1000, "{bad");  // unreadable payload
    for (auto d : c.sends_after_now) send_due("A", kNow + d);
    EXPECT_EQ(idle_timeout_secs(*store, a, kNow), c.secs) << c.name;
  }
}

// Once an origin is set the text is ignored, so "Authors" in a mailbox name is no auth error. With
// Origin::none one text can answer yes to both questions, as "LOGIN refused, connection reset"
// does, but a not_found error gets two noes even when its words match.
TEST(Classifiers, OriginDecidesAndTextOnlyWithoutOne) {
  struct Case {
    Origin origin;
    CoreError error;
    bool auth;
    bool transient;
  };
  const auto ia = [](const char* t) { return CoreError::invalid_argument(t); };
  const Case cases[] = {
      {Origin::auth_refused, ia("auth: login failed: [AUTHENTICATIONFAILED] no"), true, false},
      {Origin::no_secret, ia("auth: no password in keychain"), true, false},
      // The server's own auth backend is down: retried, not marked.
      {Origin::server_refused, ia("auth: login failed: [UNAVAILABLE] try later"), false, false},
      {Origin::server_refused, ia("imap-no: Mailbox doesn't exist: Authors"), false, false},
      {Origin::timeout, ia("timeout: connect login.example.net:993 in 20s"), false, false},
      {Origin::network, ia("io: connection reset"), false, true},
      {Origin::network, ia("io: Broken Pipe"), false, true},
      // Without an origin the words decide, in any letter case.
      {Origin::none, ia("imap: AUTHENTICATE failed"), true, false},
      {Origin::none, ia("LOGIN refused, connection reset"), true, true},
      {Origin::none, ia("io: unexpected end of file"), false, true},
      // The IMAP layer's own text for a stream the server ended.
      {Origin::network, ia("connection lost"), false, true},
      {Origin::none, CoreError::not_found("authenticate failed"), false, false},
      {Origin::none, CoreError::not_found("connection reset"), false, false},
  };
  // Copied because with_origin changes the error and the table is const.
  for (auto c : cases) {
    if (c.origin != Origin::none) c.error.with_origin(c.origin);
    EXPECT_EQ(is_auth_error(c.error), c.auth) << c.error.what();
    EXPECT_EQ(is_transient_network_error(c.error), c.transient) << c.error.what();
  }
}

// The last three differences each leave the range by exactly one. 0 - INT64_MIN is 2^63, so an
// implementation that negates the second operand first overflows before it can clamp.
TEST(SaturatingSub, ClampsAtTheEnds) {
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(saturating_sub(5, 3), 2);
  EXPECT_EQ(saturating_sub(kMax, -1), kMax);
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  EXPECT_EQ(saturating_sub(0, kMin), kMax);
}

}  // namespace
}  // namespace ostrakon::sync
