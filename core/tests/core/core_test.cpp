/*
 * Drives a Core over real SQLite files and checks what it leaves in the rows, the log and the
 * event queue. Tests seed a store, create the Core, which clears orphan conversations at once, and
 * then rebuild the set of the user's own addresses. That rebuild yields a walk which recounts
 * participants_extra batch by batch, kRecomputeBatch conversations at a time, and can finish,
 * stop, be superseded or find nothing to do. A test that needs an orphan during a walk must insert
 * it after the Core is created.
 */
#include "core/core.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include "core/engine.h"
#include "core/tests/core/support/seed.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace ostrakon::core {
namespace {

using test::exec;
using test::file_message;
using test::sql_int;

class CoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<store::Store> open() {
    return ostrakon::testing::open_store_with_inbox(dir_ / "ostrakon.sqlite3", "Me@Example.com");
  }
  Core create(std::shared_ptr<store::Store> store) {
    return Core::create(std::move(store), secrets_);
  }
  // Reads the stored aggregate and not a fresh count, so it shows whether a walk really wrote the
  // row. The id is pasted into the SQL text and must hold no single quote.
  int64_t extra_of(store::Store& s, const ConversationId& id) {
    return sql_int(s,
                   "SELECT participants_extra FROM conversations WHERE id = '" + id.text() + "'");
  }

  ostrakon::testing::TempDir dir_;
  std::shared_ptr<ostrakon::testing::MemorySecretStore> secrets_ =
      std::make_shared<ostrakon::testing::MemorySecretStore>();
};

TEST_F(CoreTest, CreateRemovesOrphanConversationsAndLogsOnlyARemoval) {
  auto store = open();
  file_message(*store, "bob@example.net", {"me@example.com"});
  {
    // This capture ends with its block, before the second start, so the two starts are judged
    // apart. The first finds one conversation that has a message, and must not log a removal of
    // zero.
    ostrakon::testing::LogCapture log;
    auto core = create(store);
    EXPECT_EQ(log.count("orphan"), 0u);
  }
  // The identity goes in first because the conversation row refers to it. With no message filed,
  // that conversation is an orphan.
  exec(*store,
       "INSERT INTO identities (id, canonical_name) VALUES ('I-orphan', 'x');"
       "INSERT INTO conversations (id, identity_id, last_message_at) VALUES ('C-orphan', "
       "'I-orphan', 1)");
  ostrakon::testing::LogCapture log;
  auto core = create(store);
  // Two conversations were stored and one remains: the one with a message was spared.
  EXPECT_EQ(sql_int(*store, "SELECT COUNT(*) FROM conversations"), 1);
  const auto info = log.messages(spdlog::level::info);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], "startup: removed 1 orphan conversation(s)");
}

TEST_F(CoreTest, CreateGoesOnWhenTheOrphanCleanUpFails) {
  auto store = open();
  // The trigger aborts every delete on conversations, so the clean-up meets a database error
  // inside create.
  exec(*store,
       "CREATE TRIGGER no_delete BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, "
       "'refused'); END;"
       "INSERT INTO identities (id, canonical_name) VALUES ('I-orphan', 'x');"
       "INSERT INTO conversations (id, identity_id, last_message_at) VALUES ('C-orphan', "
       "'I-orphan', 1)");
  ostrakon::testing::LogCapture log;
  auto core = create(store);
  const auto warnings = log.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // wording of the SQLite error open.
  EXPECT_EQ(warnings[0].rfind("startup: orphan conversation GC failed: database error: ", 0), 0u)
      << warnings[0];
  // The Core is usable after the failed clean-up: its settings can be read and are the defaults.
  EXPECT_EQ(core.get_settings(), settings::Settings{});
}

// A handle holds shared pointers to the maps and the store but its own copy of the folder path. A
// handle taken before set_attachments_dir therefore keeps the old folder, and code that needs the
// new one must take a new handle.
TEST_F(CoreTest, SyncHandleSharesTheMapsAndCopiesTheAttachmentFolder) {
  auto core = create(open());
  EXPECT_EQ(core.attachments_dir().filename(), "ostrakon-attachments");
  auto before = core.sync_handle();
  core.set_attachments_dir(dir_ / "attachments");
  auto after = core.sync_handle();
  EXPECT_EQ(before.attachments_dir.filename(), "ostrakon-attachments");
  EXPECT_EQ(after.attachments_dir, dir_ / "attachments");
  EXPECT_EQ(before.wakers, core.wakers());
  EXPECT_EQ(before.last_full_pass, core.last_full_pass());
  EXPECT_EQ(before.store, core.store());

  // Written through the older handle and read through the Core, which shows that both use one map.
  before.last_full_pass->set("A", 42);
  EXPECT_EQ(core.last_full_pass()->get("A"), 42);
  EXPECT_EQ(core.last_full_pass()->get("B"), std::nullopt);
}

TEST_F(CoreTest, WakeAccountIsRememberedOnceForTheNextWait) {
  auto core = create(open());
  const AccountId a("A");
  std::stop_source stop;
  // Nobody is waiting yet, so the wake has to be kept. Two wakes make one pending signal, not a
  // count of two.
  core.wake_account(a);
  core.wake_account(a);
  auto handle = waker_for(*core.sync_handle().wakers, a);
  using namespace std::chrono_literals;
  // The first wait uses up the signal and returns at once; its 20 seconds are only an upper limit.
  // The second finds nothing left and runs into its 30 ms.
  EXPECT_EQ(handle->wait_for(20s, stop.get_token()), runtime::WaitResult::woken);
  EXPECT_EQ(handle->wait_for(30ms, stop.get_token()), runtime::WaitResult::timed_out);
  EXPECT_NE(waker_for(*core.wakers(), AccountId("B")), handle);
}

TEST_F(CoreTest, SetSyncUrlKeepsTheTextAndTreatsBlankAsNone) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> kept;
  };
  // Text that is not blank keeps its outer spaces and trailing slash. Blank includes the no-break
  // space U+00A0, so a trim that knows only ASCII would fail the fourth case.
  const Case cases[] = {
      {"https://sync.example.com", "https://sync.example.com"},
      {"  https://sync.example.com/ ", "  https://sync.example.com/ "},
      {"", std::nullopt},
      {" \t\u00a0", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  auto core = create(open());
  for (const auto& c : cases) {
    // A known URL is set before each case. Without it, the cases that expect none could pass on a
    // value that was never set.
    core.set_sync_url("https://before.example.com");
    core.set_sync_url(c.given);
    EXPECT_EQ(core.account_service()->configured_url(), c.kept) << c.given.value_or("(none)");
  }
  EXPECT_EQ(core.account_service()->kdf_params(), (cloud::KdfParams{65536, 3, 4}));
  EXPECT_EQ(core.account_service()->secrets(), core.secrets());
}

TEST_F(CoreTest, RefreshSelfSetLowerCasesEmailThenAliasesInAccountOrder) {
  auto store = open();
  test::add_account(*store, "B", "Second@Example.ORG", {"Alias.One@Example.org", "ALIAS2@x.test"},
                    5000);
  auto core = create(store);
  core.refresh_self_set();
  // Account A's address comes first, then B's address, then B's aliases in the order given, all in
  // lower case.
  const std::vector<std::string> expected = {"me@example.com", "second@example.org",
                                             "alias.one@example.org", "alias2@x.test"};
  EXPECT_EQ(core.self_set().addresses(), expected);
  EXPECT_EQ(core.account_ids(), (std::vector<AccountId>{AccountId("A"), AccountId("B")}));
}

// The aggregates count the extra participants that are not the user: filed
// with an empty self set, the user's own address counts; a refresh with the
// accounts recomputes every conversation without it.
TEST_F(CoreTest, RefreshSelfSetRecomputesEveryConversation) {
  auto store = open();
  std::vector<ConversationId> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(file_message(*store, "peer" + std::to_string(i) + "@example.net",
                               {"ME@example.com", "other@example.net"}));
  }
  for (const auto& id : ids) ASSERT_EQ(extra_of(*store, id), 2);
  auto core = create(store);
  ostrakon::testing::LogCapture log;
  core.refresh_self_set();
  for (const auto& id : ids) EXPECT_EQ(extra_of(*store, id), 1);
  const auto info = log.messages(spdlog::level::info);
  ASSERT_EQ(info.size(), 1u);
  // The Russian text says that the aggregates were recomputed in 3 conversations; one line covers
  // the whole walk.
  EXPECT_EQ(info[0], "self-set: агрегаты пересчитаны у 3 диалогов");
}

// A failing row ends the walk but does not undo the rows before it. With 5 conversations and index
// 2 failing, rows 0 and 1 drop to 0 while rows 2 to 4 keep their 1. The second case fails at the
// sixth row of the second batch, so five rows of an unfinished batch must survive too. The third
// fails at once and changes nothing.
TEST_F(CoreTest, RefreshSelfSetKeepsTheWorkBeforeAFailingConversation) {
  struct Case {
    size_t conversations;
    size_t failing;  // index in the store's order
  };
  const Case cases[] = {{5, 2}, {kRecomputeBatch + 20, kRecomputeBatch + 5}, {4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    auto store = open();
    for (size_t i = 0; i < c.conversations; ++i) {
      file_message(*store, "peer" + std::to_string(i) + "@example.net", {"me@example.com"});
    }
    const auto ids = store->list_all_conversation_ids();
    // Holds only if open() gave a store without the conversations of the case before.
    ASSERT_EQ(ids.size(), c.conversations);
    // The trigger refuses updates of one chosen row only, so the others show exactly how far the
    // walk came.
    exec(*store, "CREATE TRIGGER fail_one BEFORE UPDATE ON conversations WHEN OLD.id = '" +
                     ids[c.failing].text() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto core = create(store);
    ostrakon::testing::LogCapture log;
    core.refresh_self_set();
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(extra_of(*store, ids[i]), i < c.failing ? 0 : 1) << i;
    }
    const auto warnings = log.messages(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("self-set: пересчёт агрегатов не удался: database error: ", 0), 0u)
        << warnings[0];
    // The new self set stays in force although its recount failed.
    EXPECT_EQ(core.self_set().addresses(), std::vector<std::string>{"me@example.com"});
  }
}

// Without accounts there are no messages, so every conversation left is an
// orphan: the recompute still visits it and deletes it.
TEST_F(CoreTest, RefreshSelfSetWithoutAccountsStillRecomputes) {
  auto store = open();
  // The account goes before the Core is created, so the refresh works with an empty account list.
  store->remove_account(AccountId("A"));
  auto core = create(store);
  // Inserted after create, which would otherwise have removed the orphan itself and left the walk
  // nothing to visit.
  exec(*store,
       "INSERT INTO identities (id, canonical_name) VALUES ('I-orphan', 'x');"
       "INSERT INTO conversations (id, identity_id, last_message_at) VALUES ('C-orphan', "
       "'I-orphan', 1)");
  ostrakon::testing::LogCapture log;
  core.refresh_self_set();
  EXPECT_TRUE(core.self_set().empty());
  EXPECT_EQ(sql_int(*store, "SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(log.count("self-set: агрегаты пересчитаны у 1 диалогов"), 1u);
}

TEST_F(CoreTest, RefreshSelfSetFailsOnAnUnreadableAccountListAndKeepsTheOldSet) {
  auto store = open();
  auto core = create(store);
  // Gives the Core a good set first, so that the last check can tell a kept set from an empty one.
  core.refresh_self_set();
  // The stored security value can no longer be read as one, so listing the accounts throws before
  // the set is replaced.
  exec(*store, "UPDATE accounts SET imap_security = 'bogus'");
  EXPECT_THROW(core.refresh_self_set(), CoreError);
  EXPECT_EQ(core.self_set().addresses(), std::vector<std::string>{"me@example.com"});
}

// Empties the queue while it counts, so a second call reports only events sent since the first.
// Items that are not a CoreEvent, and other core events, are passed over.
size_t accounts_changed_events(event::Receiver& rx) {
  size_t n = 0;
  while (auto got = rx.try_recv()) {
    if (auto* e = std::get_if<event::CoreEvent>(&*got)) {
      n += std::holds_alternative<event::AccountsChanged>(*e) ? 1 : 0;
    }
  }
  return n;
}

// A walk run outside the engine lock meets, between its batches, a newer
// rebuild (an account added meanwhile) or the end of the application. Filed
// with an empty set every conversation counts two extra participants; the
// first set ("me") makes it one, the newer one ("me" and "other") none.
TEST_F(CoreTest, AnUnlockedWalkGivesWayToANewerSetOrAStopAtItsNextBatch) {
  using End = SelfSetWalk::End;
  struct Case {
    const char* what;
    size_t at_batch;
    bool newer_set;  // else a stop
    End end;
    int64_t extra_first_batch, extra_rest;
    size_t events;
  };
  // In the first case the inner refresh changes every row, yet no event arrives, so
  // refresh_self_set does not announce. The single event of the second case comes from the outer
  // walk, which had changed a batch of its own before it was superseded. A stopped walk stays
  // silent even after changing a batch, as the last case shows.
  const Case cases[] = {
      {"newer set before the first batch", 0, true, End::superseded, 0, 0, 0},
      {"newer set after the first batch", 1, true, End::superseded, 0, 0, 1},
      {"stop before the first batch", 0, false, End::stopped, 2, 2, 0},
      {"stop after the first batch", 1, false, End::stopped, 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = open();
    // Twenty more than one batch gives two batches, numbered 0 and 1.
    for (size_t i = 0; i < kRecomputeBatch + 20; ++i) {
      file_message(*store, "peer" + std::to_string(i) + "@example.net",
                   {"ME@example.com", "other@example.net"});
    }
    const auto ids = store->list_all_conversation_ids();
    auto core = create(store);
    // Subscribed after the seeding and before the walk, so the events counted are those of the
    // walk and of the refresh inside it.
    auto rx = core.events().subscribe();
    ostrakon::testing::LogCapture log;
    std::stop_source stop;
    auto walk = core.rebuild_self_set();
    // The callback runs before each batch, with its number. At batch 0 no row has been touched; at
    // batch 1 the first kRecomputeBatch rows are done.
    const auto outcome = walk.run_and_announce(stop.get_token(), [&](size_t batch) {
      if (batch != c.at_batch) return;
      if (c.newer_set) {
        test::add_account(*store, "B", "Other@Example.net", {}, 5000);
        // Runs a complete newer walk within the callback. When it returns, the outer walk must
        // notice the newer set and write no more, or it would put its older counts over the new
        // zeros.
        core.refresh_self_set();
      } else {
        stop.request_stop();
      }
    });
    EXPECT_EQ(outcome.end, c.end);
    for (size_t i = 0; i < ids.size(); ++i) {
      // For a stop after the first batch, rows below kRecomputeBatch hold 1, since "me" no longer
      // counts, and the rest still hold the 2 they were filed with.
      ASSERT_EQ(extra_of(*store, ids[i]), i < kRecomputeBatch ? c.extra_first_batch : c.extra_rest)
          << i;
    }
    EXPECT_EQ(accounts_changed_events(rx), c.events);
    EXPECT_TRUE(log.messages(spdlog::level::warn).empty());
    // The summary line comes from the newer walk that finished; a walk that was superseded or
    // stopped writes none.
    EXPECT_EQ(log.count("self-set: агрегаты пересчитаны у "), c.newer_set ? 1u : 0u);
  }
}

// The interface reloads its lists on the event; a walk that found every row
// as it was neither announces nor writes (a row refusing updates passes).
TEST_F(CoreTest, AWalkAnnouncesOnceWhatItChangedAndWritesNothingElse) {
  struct Case {
    const char* what;
    std::vector<std::string> to;
    bool orphan;  // a conversation left without messages, which the walk deletes
    uint64_t changed;
  };
  // The first case goes from 2 extra participants to 1 in each of three rows, so 3 changed. In the
  // second the count is 1 before and after. In the third the same three rows stay as they are and
  // the deleted orphan counts as the one change.
  const Case cases[] = {
      {"the own address leaves the participants", {"ME@example.com", "x@example.net"}, false, 3},
      {"nothing to change", {"x@example.net"}, false, 0},
      {"an emptied conversation goes", {"x@example.net"}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = open();
    for (int i = 0; i < 3; ++i)
      file_message(*store, "peer" + std::to_string(i) + "@example.net", c.to);
    auto core = create(store);
    if (c.orphan) {
      exec(*store,
           "INSERT INTO identities (id, canonical_name) VALUES ('I-orphan', 'x');"
           "INSERT INTO conversations (id, identity_id, last_message_at) VALUES ('C-orphan', "
           "'I-orphan', 1)");
    }
    if (c.changed == 0) {
      // Any update now aborts and would show up as a warning, even one that writes the value
      // already there.
      exec(*store,
           "CREATE TRIGGER frozen BEFORE UPDATE ON conversations BEGIN SELECT RAISE(ABORT, "
           "'frozen'); END;");
    }
    auto rx = core.events().subscribe();
    ostrakon::testing::LogCapture log;
    const auto outcome = core.rebuild_self_set().run_and_announce();
    EXPECT_EQ(outcome.end, SelfSetWalk::End::finished);
    EXPECT_EQ(outcome.changed, c.changed);
    // However many rows changed, there is one event. Counting also empties the queue, so the later
    // count covers the second walk alone.
    EXPECT_EQ(accounts_changed_events(rx), c.changed > 0 ? 1u : 0u);
    EXPECT_TRUE(log.messages(spdlog::level::warn).empty());
    // Walked again with the same set (its record dropped, so that it walks):
    // all of it is already in place.
    exec(*store, "DELETE FROM settings WHERE key = 'self_set_digest'");
    const auto again = core.rebuild_self_set().run_and_announce();
    EXPECT_EQ(again.end, SelfSetWalk::End::finished);
    EXPECT_EQ(again.changed, 0u);
    EXPECT_EQ(accounts_changed_events(rx), 0u);
  }
}

// A start (a fresh engine over the same file) walks every conversation only
// when the own addresses differ from those the last finished walk had: with
// the same ones, however listed, it visits none and writes nothing.
TEST_F(CoreTest, AStartRecountsOnlyWhenTheOwnAddressesChangedSinceTheLastFinishedWalk) {
  using End = SelfSetWalk::End;
  using Change = std::function<void(store::Store&)>;
  // The inner lambda keeps its own copy of the JSON, as the parameter is gone once the outer one
  // returns. The update replaces the aliases of every account, here just A.
  const auto aliases = [](std::string json) {
    return [json](store::Store& s) {
      exec(s, "UPDATE accounts SET self_aliases_json = '" + json + "'");
    };
  };
  struct Case {
    const char* what;
    Change change;   // between the first start's walk and the second start
    bool cut_short;  // the first walk is stopped after its first batch
    End second;
  };
  // In the second case both aliases fold to the account's own address, so the set is still one
  // address and no walk is due. In the last the accounts are the same too, but a walk cut short
  // leaves no record, so the next start has to walk.
  const Case cases[] = {
      {"same accounts", {}, false, End::unchanged},
      {"same addresses, repeated and in another case",
       aliases(R"(["ME@example.com","me@example.com"])"), false, End::unchanged},
      {"an alias added", aliases(R"(["alias@example.com"])"), false, End::finished},
      {"an account added",
       [](store::Store& s) { test::add_account(s, "B", "b@example.org", {}, 5000); }, false,
       End::finished},
      {"same accounts after a walk cut short", {}, true, End::finished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a folder of its own, so the file lasts from the first start to the second but
    // not into the next case.
    ostrakon::testing::TempDir dir;
    const auto path = dir.path() / "ostrakon.sqlite3";
    {
      auto store = ostrakon::testing::open_store_with_inbox(path, "Me@Example.com");
      for (size_t i = 0; i < kRecomputeBatch + 20; ++i)
        file_message(*store, "peer" + std::to_string(i) + "@example.net", {"me@example.com"});
      auto core = create(store);
      std::stop_source stop;
      const auto first = core.rebuild_self_set().run(stop.get_token(), [&](size_t batch) {
        // Batch 1 is the second one, so the stop comes with the first batch written and 20
        // conversations unvisited.
        if (c.cut_short && batch == 1) stop.request_stop();
      });
      ASSERT_EQ(first.end, c.cut_short ? End::stopped : End::finished);
      // An empty std::function tests as false; calling it would throw.
      if (c.change) c.change(*store);
    }
    // The first store and Core ended with the block above, so this connection sees only what they
    // left in the file.
    auto store = store::Store::open(path.string());
    auto core = create(store);
    // What the second walk changes shows in the store's change counter.
    const auto changes_before = sql_int(*store, "SELECT total_changes()");
    size_t batches = 0;
    const auto second = core.rebuild_self_set().run({}, [&](size_t) { ++batches; });
    EXPECT_EQ(second.end, c.second);
    if (c.second == End::unchanged) {
      EXPECT_EQ(batches, 0u);
      EXPECT_EQ(sql_int(*store, "SELECT total_changes()"), changes_before);
    } else {
      EXPECT_EQ(batches, 2u);
      // A finished walk is recorded: the third start walks no more.
      EXPECT_EQ(core.rebuild_self_set().run().end, End::unchanged);
    }
  }
}

TEST_F(CoreTest, AccountLabelPrefersTheLabelThenTheDisplayNameThenTheEmail) {
  struct Case {
    const char* name;
    std::optional<std::string> label_sql;  // written as stored, bypassing the trim
    std::string display_name;
    std::string label;
  };
  // A label or name that is not blank comes back with its spaces and markup characters intact.
  // Blank means blank in Unicode terms: U+00A0 and U+3000 make the name fall through to the
  // e-mail, which keeps its stored case.
  const Case cases[] = {
      {"label over display name", "Работа", "Иван Петров", "Работа"},
      {"label unchanged", " Dev <team> & co ", "", " Dev <team> & co "},
      {"display name as stored", std::nullopt, "  Иван  ", "  Иван  "},
      {"blank label is no label", "  ", "Иван", "Иван"},
      {"display name of Unicode blanks", std::nullopt, " \u00A0\u3000\t", "Me@Example.com"},
      {"nothing but the e-mail", std::nullopt, "", "Me@Example.com"},
  };
  auto store = open();
  auto core = create(store);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto account = store->get_account(AccountId("A"));
    account.display_name = c.display_name;
    store->upsert_account(account);
    // The label is written after the upsert, so it is what the row ends up with, whatever the
    // upsert stored. An empty optional is bound as NULL.
    store->with_conn([&](store::Conn& conn) {
      conn.execute("UPDATE accounts SET label = ?1 WHERE id = 'A'", c.label_sql);
    });
    EXPECT_EQ(core.account_label(AccountId("A")), c.label);
  }
  try {
    core.account_label(AccountId("gone"));
    ADD_FAILURE() << "an unknown account has no label";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::NotFound);
  }
}

TEST_F(CoreTest, EngineLockGivesTheCoreAndReleases) {
  Engine engine(create(open()));
  {
    auto guard = engine.lock();
    // The lock is not recursive: even the thread that holds it is refused.
    EXPECT_FALSE(engine.try_lock());
    EXPECT_EQ(guard->account_ids().size(), 1u);
    // Gives up the lock before the guard's scope ends. The guard made by the try_lock below is a
    // temporary and frees the lock again at the end of its statement.
    guard.release();
    EXPECT_TRUE(engine.try_lock());
  }
  std::stop_source stop;
  // The stop is requested before the wait starts, so the lock call must give up at once although
  // the lock stays held.
  stop.request_stop();
  auto held = engine.lock();
  // Starts as true so that the final false can only have come from the thread.
  bool got = true;
  std::thread t([&] { got = engine.lock(stop.get_token()).has_value(); });
  // The join must come before got is read, as the thread writes it without any other
  // synchronisation. If lock ignored the stop, the join would hang, because held is released only
  // at the end of the test.
  t.join();
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace ostrakon::core
