/*
 * Files the same mail into SQLite-backed stores in several ways and checks that the rows come out
 * the same: message by message, in batches, and in batches sharing one ThreadCache. A corpus
 * brings its own expected rows for check_expectations, while generated_mail gives a larger
 * pseudo-random load for which the one-by-one run is the reference. stored_state turns a store
 * into text without generated ids, so stores filled separately compare as strings. The IngestRows
 * tests file a few hand-made messages and look at single rows: how many are rewritten, where a
 * repeated Message-ID lands, and what the conversation totals become.
 */
#include "grouping/ingest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "grouping/thread_cache.h"
#include "identity/normalize.h"
#include "store/json_list.h"
#include "store/store.h"
#include "store/sync_ops.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"
#include "testing/threading/corpus.h"

namespace ostrakon::grouping {
namespace {

// Time of filing passed to the ingest calls. It lies above the latest generated date, 1000 + 799 *
// 60 = 48,940, and above the dates of the hand-made messages, so a conversation dated by filing
// can be told from one dated by its mail.
constexpr int64_t kNow = 50'000;

// The stored state with generated ids replaced by what they stand for:
// conversations and identities by their first address.
std::string stored_state(store::Store& store) {
  // Each row becomes one line of fields joined by '|'. The row order does not depend on generated
  // ids: messages go by seq, so their relative order is compared too, and conversations and
  // identities go by their own text.
  return store.with_conn([](store::Conn& c) {
    std::string out;
    // In SQL a NULL operand makes a whole || expression NULL, which is why nullable columns are
    // wrapped in COALESCE. A row that still comes out NULL, such as a conversation whose identity
    // has no address, is printed as ∅ and so stays visible in the comparison.
    auto add = [&out](const store::Row& r) {
      out += r.opt_text("k").value_or("∅");
      out += "\n";
      return 0;
    };
    c.query_all(
        "SELECT m.id || '|' || m.folder_id || '|' || COALESCE(m.uid, '-') || '|' || "
        "COALESCE(m.thread_id, '-') "
        "|| '|' || m.flags_json || '|' || COALESCE(m.snippet, '-') || '|' || "
        "COALESCE((SELECT MIN(a.address_normalized) FROM conversations c JOIN identity_addresses a "
        "ON a.identity_id = c.identity_id WHERE c.id = m.conversation_id), '-') AS k FROM messages "
        "m ORDER BY m.seq",
        add);
    // The three flags are joined without separators: a conversation that is pinned but neither
    // muted nor a mailing list shows 100.
    c.query_all(
        "SELECT (SELECT MIN(a.address_normalized) FROM identity_addresses a WHERE a.identity_id = "
        "c.identity_id) "
        "|| '|' || c.last_message_at || '|' || c.unread_count || '|' || c.total_count || '|' || "
        "COALESCE(c.snippet, '-') || '|' || c.pinned || c.muted || c.is_mailing_list || '|' || "
        "c.participants_extra AS k FROM conversations c ORDER BY k",
        add);
    c.query_all(
        "SELECT a.address_normalized || '|' || i.canonical_name || '|' || i.is_self || '|' || "
        "i.avatar_color "
        "|| '|' || a.message_count || '|' || COALESCE(a.display_name_last_seen, '-') AS k "
        "FROM identity_addresses a JOIN identities i ON i.id = a.identity_id ORDER BY k",
        add);
    // The rowid is part of the text, so the runs must agree on the number each message is indexed
    // under, not just on the indexed words.
    c.query_all(
        "SELECT rowid || '|' || subject || '|' || participants AS k FROM messages_fts ORDER BY "
        "rowid",
        add);
    return out;
  });
}

// A store in a directory of its own, holding the corpus's account and folders but no messages.
// corpus.self needs at least one address, since the first becomes the account's email. Members are
// built in declaration order, so dir has to stay above store, whose file is opened inside it; on
// destruction the store handle is released first.
struct Fixture {
  explicit Fixture(const testing::ThreadingCorpus& corpus,
                   const std::string& name = "ostrakon.sqlite3")
      : store(store::Store::open((dir / name).string())),
        self(identity::SelfSet(identity::normalize_address_list(corpus.self))) {
    Account account;
    account.id = corpus.account;
    account.email = corpus.self.front();
    account.imap.host = account.smtp.host = "localhost";
    account.secret_ref = "ref";
    store->upsert_account(account);
    for (const auto& f : corpus.folders) store->upsert_folder(f);
  }

  std::string snapshot() { return stored_state(*store); }

  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  identity::SelfSet self;
};

// Gives the reference result: one call per entry, in corpus order. Only CoreError is swallowed;
// another kind of exception still ends the test.
void file_one_by_one(Fixture& f, const std::vector<testing::CorpusEntry>& entries) {
  for (const auto& e : entries) {
    try {
      if (e.draft) {
        ingest_draft_locally(*f.store, e.message, f.self, kNow);
      } else {
        ingest_message(*f.store, e.message, f.self, kNow);
      }
    } catch (const CoreError&) {
      // A message that cannot be stored leaves nothing behind; the rest go on.
    }
  }
}

// Runs of synchronised messages as batches; drafts one by one between them.
void file_in_batches(Fixture& f, const std::vector<testing::CorpusEntry>& entries) {
  // Holds neighbouring synchronised messages until a draft or the end of the list. The order
  // message, message, draft, message leads to a batch of two, the draft, then a batch of one.
  std::vector<Message> batch;
  auto flush = [&] {
    // The outcomes are dropped, so a message that fails shows up only as a missing row in the
    // later comparison.
    ingest_messages(*f.store, batch, f.self, kNow);
    batch.clear();
  };
  for (const auto& e : entries) {
    if (e.draft) {
      // What was collected must be filed before the draft, or the draft would overtake mail that
      // precedes it and the rows would no longer follow the one-by-one order. A draft at the
      // start, or right after another draft, makes this call with an empty batch.
      flush();
      // Not guarded as in file_one_by_one: a draft that throws ends the test.
      ingest_draft_locally(*f.store, e.message, f.self, kNow);
    } else {
      batch.push_back(e.message);
    }
  }
  // Files the run after the last draft, which the loop itself never flushes.
  flush();
}

// Names a conversation by the smallest address of its identity, the same choice as MIN in
// stored_state. No conversation gives nullopt; a dangling id or an identity without addresses
// gives a descriptive string, so the comparison fails with a readable text instead of a crash.
std::optional<std::string> conversation_address(store::Store& store,
                                                const std::optional<ConversationId>& id) {
  if (!id) return std::nullopt;
  auto conversation = store.get_conversation(*id);
  if (!conversation) return "missing conversation " + id->text();
  auto addresses = store.list_addresses(conversation->identity_id);
  if (addresses.empty()) return "identity without address";
  std::sort(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
    return a.address_normalized < b.address_normalized;
  });
  return addresses.front().address_normalized;
}

// Holds a filled store against the corpus's expected rows. Besides the listed rows it checks the
// total numbers of messages and conversations, so surplus rows fail too. A failed ASSERT leaves
// only this function; the calling test goes on.
void check_expectations(Fixture& f, const testing::ThreadingCorpus& corpus) {
  const auto& expect = corpus.expect;
  EXPECT_EQ(f.store->with_conn([](store::Conn& c) {
    return c.query_one("SELECT COUNT(*) FROM messages",
                       [](const store::Row& r) { return r.i64_at(0); });
  }),
            expect.at("rows").get<int64_t>());
  for (const auto& m : expect.at("messages")) {
    const auto id = m.at("id").get<std::string>();
    SCOPED_TRACE("message " + id);
    // An unknown id makes get_message throw CoreError, so a missing message ends the test here and
    // never reaches the comparisons.
    auto stored = f.store->get_message(MessageId(id));
    const auto& conversation = m.at("conversation");
    EXPECT_EQ(
        conversation_address(*f.store, stored.conversation_id),
        conversation.is_null() ? std::nullopt : std::optional(conversation.get<std::string>()));
    const auto& thread = m.at("thread");
    EXPECT_EQ(stored.thread_id,
              thread.is_null() ? std::nullopt : std::optional(thread.get<std::string>()));
    if (m.contains("uid")) {
      EXPECT_EQ(stored.uid, m.at("uid").get<uint32_t>());
    }
    if (m.contains("flags")) {
      // Flags are compared as JSON text, so their order counts as well as their values.
      EXPECT_EQ(store::json_vec(stored.flags), m.at("flags").dump());
    }
  }
  for (const auto& c : expect.at("conversations")) {
    const auto address = c.at("address").get<std::string>();
    SCOPED_TRACE("conversation " + address);
    auto identity = f.store->identity_for_address(address);
    ASSERT_TRUE(identity);
    auto conversation = f.store->conversation_for_identity(identity->id);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->total_count, c.at("total").get<int64_t>());
    EXPECT_EQ(conversation->unread_count, c.at("unread").get<int64_t>());
    EXPECT_EQ(conversation->last_message_at, c.at("last_message_at").get<int64_t>());
    EXPECT_EQ(conversation->snippet, c.at("snippet").get<std::string>());
    EXPECT_EQ(conversation->participants_extra, c.at("participants_extra").get<int32_t>());
  }
  for (const auto& address : expect.at("no_conversation")) {
    auto identity = f.store->identity_for_address(address.get<std::string>());
    // An address passes in two ways: no identity has it, or its identity has no conversation.
    if (identity) {
      EXPECT_FALSE(f.store->conversation_for_identity(identity->id)) << address;
    }
  }
  EXPECT_EQ(f.store->list_all_conversation_ids().size(), expect.at("conversations").size());
}

TEST(Ingest, CorpusOneByOne) {
  const auto corpus = testing::load_threading_corpus();
  Fixture f(corpus);
  file_one_by_one(f, corpus.entries);
  check_expectations(f, corpus);
}

TEST(Ingest, BatchesGiveTheRowsOfOneByOne) {
  auto corpus = testing::load_threading_corpus();
  // A message that cannot be stored (its folder does not exist) undoes only
  // itself, identity and address sighting included.
  testing::CorpusEntry broken = corpus.entries.front();
  // The copy keeps the other fields of the first entry but needs an id of its own, by which its
  // outcome is picked out further down.
  broken.message.id = MessageId("broken");
  broken.message.folder_id = FolderId("no-such-folder");
  broken.message.from = {Address{"Ghost", "ghost@example.org"}};
  // Goes in behind the first four entries, so the failure comes when other mail is already filed.
  // The corpus must have at least four entries for this iterator to be valid.
  corpus.entries.insert(corpus.entries.begin() + 4, broken);

  Fixture one(corpus, "one.sqlite3");
  file_one_by_one(one, corpus.entries);
  Fixture batched(corpus, "batched.sqlite3");
  file_in_batches(batched, corpus.entries);

  EXPECT_EQ(one.snapshot(), batched.snapshot());
  // corpus.expect was left as loaded, so this also shows that the extra entry adds no row and no
  // conversation.
  check_expectations(batched, corpus);
  EXPECT_FALSE(batched.store->identity_for_address("ghost@example.org"));

  // A third store takes all synchronised messages in a single call. Drafts are left out, so its
  // rows are not compared; only the outcomes matter, one per message and in the same order, which
  // lets index i pair them up.
  Fixture outcomes(corpus, "outcomes.sqlite3");
  std::vector<Message> messages;
  for (const auto& e : corpus.entries) {
    if (!e.draft) messages.push_back(e.message);
  }
  auto result = ingest_messages(*outcomes.store, messages, outcomes.self, kNow);
  ASSERT_EQ(result.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const bool is_broken = messages[i].id == MessageId("broken");
    EXPECT_EQ(result[i].error.has_value(), is_broken) << messages[i].id.text();
    if (is_broken) {
      EXPECT_EQ(result[i].error->kind(), CoreError::Kind::Database);
    }
  }
}

// Mail as a first sync meets it: replies to recent messages of the same
// correspondent, the user's own replies, repeated subjects and Message-IDs,
// messages without a date or with the same date, spread over folders that
// show and hide mail. Deterministic.
std::vector<Message> generated_mail(int count) {
  const char* folders[] = {"inbox", "archive", "trash", "sent"};
  // What a later message needs from an earlier one to answer it or to repeat its Message-ID.
  struct Sent {
    std::string message_id, subject;
    std::vector<std::string> references;
    int who;
  };
  std::vector<Sent> sent;
  std::vector<Message> out;
  uint32_t seed = 7;
  // A linear congruential generator in unsigned arithmetic, which wraps by definition, so each run
  // sees the same numbers. The low eight bits are dropped because they repeat with short periods.
  // Each call moves the sequence on: adding, removing or reordering one changes the mail generated
  // after it. n must not be 0.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < count; ++i) {
    Message m;
    m.id = MessageId(fmt::format("g{:05d}", i));
    m.account_id = AccountId("A");
    // With count 800, message 399 gets folder 399 * 4 / 800 = 1, archive, and UID 399 % 200 + 1 =
    // 200. count should be a multiple of 4, or the UIDs stop restarting at the folder borders, and
    // must be at least 4, or the modulus becomes 0.
    m.folder_id = FolderId(folders[i * 4 / count]);
    m.uid = static_cast<uint32_t>(i % (count / 4) + 1);
    // About four messages in ten are replies. The first message cannot be one, which also keeps
    // the range passed to next for choosing a parent above 0.
    const bool reply = !sent.empty() && next(10) < 4;
    // Picks one of the last 40 messages, or of all while there are fewer; a draw of 0 means the
    // newest. The pointer leads into sent and may dangle after the push_back at the end of the
    // loop body, so it must not be used beyond that.
    const Sent* parent =
        reply ? &sent[sent.size() - 1 - next(std::min<uint32_t>(40, sent.size()))] : nullptr;
    // A reply keeps its parent's correspondent, so a chain stays with one peer; other messages
    // draw one of 15.
    const int who = parent ? parent->who : static_cast<int>(next(15));
    // About one message in 30 repeats the Message-ID of an earlier one under a new id.
    m.message_id_header = next(30) == 0 && !sent.empty() ? sent[next(sent.size())].message_id
                                                         : fmt::format("<{}.{}@ex>", i, who);
    if (parent) {
      // The prefix is added once: a reply to "Re: Topic 5" keeps that subject. A parent without a
      // subject is held as an empty string, so its reply becomes "Re: ", which has nothing left to
      // group by once the prefix is stripped.
      m.subject =
          parent->subject.rfind("Re: ", 0) == 0 ? parent->subject : "Re: " + parent->subject;
      m.references = parent->references;
      m.references.push_back(parent->message_id);
      // At most four references are kept and the oldest goes first, so a deep reply no longer
      // names the root of its chain.
      if (m.references.size() > 4) m.references.erase(m.references.begin());
      m.in_reply_to = parent->message_id;
    } else if (next(8) != 0) {
      // Usually a subject of its own, but about one in 12 falls back to Topic 0 to Topic 4:
      // message 37 would become Topic 2 and may share it with unrelated mail.
      m.subject = fmt::format("Topic {}", next(12) == 0 ? i % 5 : i);
    }
    const std::string peer = fmt::format("p{}@ex.org", who);
    if (next(10) == 0) {
      m.from = {Address{"Me", "me@home.org"}};
      m.to = {Address{std::nullopt, peer}, Address{std::nullopt, "other@ex.org"}};
    } else {
      m.from = {Address{fmt::format("Peer {}", who), peer}};
      m.to = {Address{std::nullopt, "me@home.org"}};
    }
    // For message 10 the usual date is 1600. Out of 20 draws, one puts that value into
    // internaldate only, one gives no date at all, and one gives 1540, the usual date of message
    // 9, so that ties occur.
    switch (next(20)) {
      case 0:
        m.internaldate = 1000 + i * 60;
        break;
      case 1:
        break;
      case 2:
        m.date = 1000 + (i - 1) * 60;
        break;
      default:
        m.date = 1000 + i * 60;
    }
    if (i % 3) m.flags = {Flag::Seen};
    m.snippet = fmt::format("snippet {}", i);
    // Recorded before m is moved into out, since its fields cannot be relied on afterwards.
    sent.push_back({*m.message_id_header, m.subject.value_or(""), m.references, who});
    out.push_back(std::move(m));
  }
  return out;
}

// Writes that come between a run's batches from elsewhere (the user, another
// pass), each into the conversation filed last, which the next batches file
// into again: each changes what threading reads there.
void write_between_batches(store::Store& store, int batch) {
  // Spliced into the statements as a subquery, so each finds the conversation at the moment it
  // runs and needs no generated id.
  const std::string latest =
      "(SELECT conversation_id FROM messages WHERE conversation_id IS NOT NULL "
      "ORDER BY seq DESC LIMIT 1)";
  const std::string writes[] = {
      // One subject for the whole conversation: one thread.
      "UPDATE messages SET subject = 'Shared' WHERE conversation_id = " + latest,
      // A thread's root goes: its replies may fall apart.
      "DELETE FROM messages WHERE id = (SELECT thread_id FROM messages WHERE conversation_id = " +
          latest + " ORDER BY seq DESC LIMIT 1)",
      // A reply forgets what it answers.
      "UPDATE messages SET in_reply_to = NULL, references_json = '[]', subject = NULL "
      "WHERE seq = (SELECT MAX(seq) FROM messages WHERE in_reply_to IS NOT NULL)",
      // A message moves to another conversation.
      "UPDATE messages SET conversation_id = (SELECT conversation_id FROM messages "
      "WHERE conversation_id IS NOT NULL AND conversation_id != " +
          latest + " ORDER BY seq DESC LIMIT 1) WHERE seq = (SELECT MAX(seq) FROM messages)",
  };
  // Each odd batch is followed by one write, the four taken in turn: batch 1 runs the first, 3 the
  // second, 5 the third, 7 the fourth, 9 the first again. The choice rests on the batch number
  // alone, so each run gets the same writes at the same points.
  if (batch % 2 == 1) {
    // Goes straight to the connection and not through ThreadCache::write_around, so a cache in use
    // has to cope with a change it was not told about.
    store.with_conn([&](store::Conn& c) { c.execute(writes[(batch / 2) % std::size(writes)]); });
  }
}

TEST(Ingest, ARunOfBatchesWithOneCacheGivesTheRowsOfOneByOne) {
  constexpr int kCount = 800;
  constexpr size_t kBatch = 40;
  auto mail = generated_mail(kCount);
  // As initial sync fetches: each folder from its highest UID down, in
  // batches; and one batch filed a second time under fresh ids, as a second
  // pass over the same UIDs does.
  std::vector<std::vector<Message>> batches;
  // Each folder holds 200 messages and gives five batches of 40, inbox starting with messages 199
  // down to 160. Together with the repeated batch that makes 21.
  for (int folder = 0; folder < 4; ++folder) {
    const int begin = folder * kCount / 4, end = (folder + 1) * kCount / 4;
    for (int hi = end; hi > begin;) {
      const int lo = std::max<int>(begin, hi - static_cast<int>(kBatch));
      std::vector<Message> batch;
      for (int i = hi - 1; i >= lo; --i) batch.push_back(mail[i]);
      batches.push_back(std::move(batch));
      hi = lo;
    }
    if (folder == 1) {
      // Has to be a copy, because push_back may relocate the element a reference would point to.
      // Ten batches exist at this moment, so this is index 7, archive messages 319 down to 280.
      auto again = batches[batches.size() - 3];
      for (auto& m : again) m.id = MessageId("again-" + m.id.text());
      batches.push_back(std::move(again));
    }
  }
  const identity::SelfSet self{{"me@home.org"}};
  // The second run adds batching to the reference, and the third adds the cache to that, so the
  // comparison that fails tells which of the two brought the difference in.
  struct Run {
    const char* name;
    bool batched, cached;
  } runs[] = {{"one.sqlite3", false, false},
              {"batched.sqlite3", true, false},
              {"cached.sqlite3", true, true}};
  std::vector<std::string> states;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    testing::TempDir dir;
    auto store = testing::open_store_with_special_folders(dir / run.name, "me@home.org");
    // Local copies without a UID (sent from here) that the server's copies
    // take over.
    for (int i = kCount - 1; i >= kCount - 60; i -= 12) {
      // The loop takes messages 799, 787, 775, 763 and 751, all in sent. The copy keeps the
      // original's Message-ID, which ties it to the one filed later with a UID.
      auto local = mail[i];
      local.id = MessageId("local-" + local.id.text());
      local.uid.reset();
      ingest_message(*store, local, self, kNow);
    }
    // Lives through all batches of one run and starts empty for the next. Only the third run hands
    // it to ingest_messages.
    ThreadCache cache;
    for (size_t b = 0; b < batches.size(); ++b) {
      if (!run.batched) {
        for (const auto& m : batches[b]) ingest_message(*store, m, self, kNow);
      } else {
        const auto outcomes =
            ingest_messages(*store, batches[b], self, kNow, run.cached ? &cache : nullptr);
        for (const auto& o : outcomes) EXPECT_FALSE(o.error) << o.error->what();
      }
      write_between_batches(*store, static_cast<int>(b));
      // A folder's position stored as a backfill ends, which the cache
      // outlasts.
      store->with_conn([&](store::Conn& c) {
        // b + 2 differs after each batch, so a new value is written each time.
        cache.write_around(c, [&] {
          store::set_folder_status(c, FolderId("inbox"), 1, static_cast<uint32_t>(b) + 2,
                                   std::nullopt);
        });
      });
    }
    states.push_back(stored_state(*store));
  }
  EXPECT_EQ(states[0], states[1]);
  EXPECT_EQ(states[1], states[2]);
}

}  // namespace
}  // namespace ostrakon::grouping

namespace ostrakon::grouping {
namespace {

class IngestRows : public ::testing::Test {
 protected:
  void SetUp() override {
    store = ostrakon::testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@home.org");
  }

  // Builds incoming mail to the owner. Message-ID, subject and snippet derive from id, so messages
  // with different ids do not thread together unless a test gives them matching headers. Passing
  // no uid makes a local copy.
  Message message(const std::string& id, const std::string& from, std::optional<uint32_t> uid,
                  int64_t date) {
    Message m;
    m.id = MessageId(id);
    m.account_id = AccountId("A");
    m.folder_id = FolderId("inbox");
    m.uid = uid;
    m.message_id_header = "<" + id + "@ex>";
    m.subject = "Subject " + id;
    m.snippet = "snippet " + id;
    m.from = {Address{std::nullopt, from}};
    m.to = {Address{std::nullopt, "me@home.org"}};
    m.date = date;
    return m;
  }

  // Needs the temp table and trigger that the first test below sets up. Temp objects belong to the
  // connection that created them, so the count is right only while the store keeps using that
  // connection.
  int64_t message_updates() {
    return store->with_conn([](store::Conn& c) {
      return *c.query_one("SELECT n FROM temp.updates",
                          [](const store::Row& r) { return r.i64_at(0); });
    });
  }

  testing::TempDir dir;
  std::shared_ptr<store::Store> store;
  identity::SelfSet self{{"me@home.org"}};
};

TEST_F(IngestRows, ANewMessageRewritesNoOtherRow) {
  // Builds one thread of 40: m1 to m39 answer m0, and as m0's own parent is unknown, m0 is the
  // root for now.
  for (int i = 0; i < 40; ++i) {
    auto m = message("m" + std::to_string(i), "anna@example.org", i + 1, 1000 + i);
    // m0 answers a message that has not arrived yet.
    m.in_reply_to = i > 0 ? "<m0@ex>" : "<root@ex>";
    ingest_message(*store, m, self, kNow);
  }
  store->with_conn([](store::Conn& c) {
    // Created after the first 40 messages, so filing those is not counted. SQLite fires the
    // trigger once per updated row, even when the values stay the same.
    c.exec_batch(
        "CREATE TEMP TABLE updates (n INTEGER); INSERT INTO updates VALUES (0);"
        "CREATE TEMP TRIGGER count_updates AFTER UPDATE ON main.messages "
        "BEGIN UPDATE updates SET n = n + 1; END;");
  });
  const auto conversation =
      ingest_message(*store, message("new", "anna@example.org", 100, 5000), self, kNow);
  // The new row is inserted already holding its own thread id; nothing is
  // rewritten, neither it nor any other row.
  EXPECT_EQ(message_updates(), 0);
  EXPECT_EQ(store->get_message(MessageId("new")).thread_id, "new");
  EXPECT_EQ(store->get_message(MessageId("m39")).thread_id, "m0");

  // When it arrives it becomes the thread's root: then the thread's rows,
  // and only those, are written.
  ingest_message(*store, message("root", "anna@example.org", 101, 10), self, kNow);
  EXPECT_EQ(store->get_message(MessageId("m39")).thread_id, "root");
  EXPECT_EQ(store->get_message(MessageId("new")).thread_id, "new");
  // m0 to m39 go from thread m0 to thread root. The root row is inserted with its final thread id
  // and "new" sits in another thread, so neither adds to the count.
  EXPECT_EQ(message_updates(), 40);
  EXPECT_EQ(store->get_conversation(*conversation)->total_count, 42);
}

TEST_F(IngestRows, ReferencesWithEscapedCharactersStillThread) {
  // Message-IDs holding quotes and backslashes are stored escaped.
  struct Case {
    // JSON writes the quote, the backslash and the tab as escape sequences, so searching stored
    // text for the raw header would miss them. The last value has nothing to escape and serves as
    // the control.
    const char* parent;
  } cases[] = {{"<a\"b@ex>"}, {"<back\\slash@ex>"}, {"<tab\t@ex>"}, {"<plain@ex>"}};
  uint32_t uid = 1;
  for (const auto& c : cases) {
    auto parent =
        message(std::string("p") + std::to_string(uid), "anna@example.org", uid, 1000 + uid);
    parent.message_id_header = c.parent;
    parent.subject = "Parent " + std::to_string(uid);
    ++uid;
    auto reply =
        message(std::string("r") + std::to_string(uid), "anna@example.org", uid, 1000 + uid);
    // The parent stands second, behind a reference that matches nothing stored, so one miss must
    // not end the search. The subjects differ as well, which leaves this reference as the only
    // link.
    reply.references = {"<unrelated@ex>", c.parent};
    reply.subject = "Reply " + std::to_string(uid);
    ++uid;
    ingest_message(*store, parent, self, kNow);
    ingest_message(*store, reply, self, kNow);
    EXPECT_EQ(store->get_message(reply.id).thread_id, parent.id.text()) << c.parent;
  }
}

TEST_F(IngestRows, MessageIdReuseFollowsTheUid) {
  // A local copy without UID is taken over by the server's copy.
  auto local = message("local", "anna@example.org", std::nullopt, 1000);
  ingest_message(*store, local, self, kNow);
  auto server = message("server", "anna@example.org", 7, 1000);
  server.message_id_header = local.message_id_header;
  ingest_message(*store, server, self, kNow);
  EXPECT_EQ(store->get_message(MessageId("local")).uid, 7u);
  // The row kept the id of the local copy and only took over the UID, so the server copy's id is
  // unknown to the store.
  EXPECT_THROW(store->get_message(MessageId("server")), CoreError);

  // Another UID with the same header is another message: both stay.
  auto copy = message("copy", "anna@example.org", 8, 1000);
  copy.message_id_header = local.message_id_header;
  ingest_message(*store, copy, self, kNow);
  EXPECT_EQ(store->get_message(MessageId("local")).uid, 7u);
  EXPECT_EQ(store->get_message(MessageId("copy")).uid, 8u);

  // The reused row moves to the new correspondent's conversation, and the
  // one it left is brought up to date (here: emptied and deleted).
  auto draft = message("draft", "me@home.org", std::nullopt, 2000);
  // Mail from the owner is filed under its recipient, here boris.
  draft.to = {Address{std::nullopt, "boris@example.org"}};
  const auto boris = ingest_message(*store, draft, self, kNow);
  ASSERT_TRUE(boris);
  auto uploaded = message("uploaded", "me@home.org", 9, 2000);
  uploaded.message_id_header = draft.message_id_header;
  uploaded.to = {Address{std::nullopt, "vera@example.org"}};
  const auto vera = ingest_message(*store, uploaded, self, kNow);
  ASSERT_TRUE(vera);
  EXPECT_NE(*vera, *boris);
  EXPECT_EQ(store->get_message(MessageId("draft")).conversation_id, vera);
  EXPECT_FALSE(store->get_conversation(*boris));
}

TEST_F(IngestRows, AggregatesLeavePinAndMuteAlone) {
  const auto conversation =
      ingest_message(*store, message("m1", "anna@example.org", 1, 1000), self, kNow);
  ASSERT_TRUE(conversation);
  store->with_conn([&](store::Conn& c) {
    c.execute("UPDATE conversations SET pinned = 1, muted = 1 WHERE id = ?1", *conversation);
  });
  ingest_message(*store, message("m2", "anna@example.org", 2, 2000), self, kNow);
  // The second message refreshes the conversation's totals; both flags have to survive that write.
  auto stored = store->get_conversation(*conversation);
  EXPECT_TRUE(stored->pinned);
  EXPECT_TRUE(stored->muted);
  EXPECT_EQ(stored->total_count, 2);
  EXPECT_EQ(stored->last_message_at, 2000);

  // A message without any date keeps the conversation's time; a new
  // conversation for one takes the time of filing.
  auto undated = message("m3", "anna@example.org", 3, 0);
  // The 0 passed above is only a filler for the parameter. A missing date and a date of 0 are
  // different things, so the field has to be reset.
  undated.date.reset();
  ingest_message(*store, undated, self, kNow);
  EXPECT_EQ(store->get_conversation(*conversation)->last_message_at, 2000);
  auto lone = message("lone", "zoe@example.org", 4, 0);
  lone.date.reset();
  EXPECT_EQ(store->get_conversation(*ingest_message(*store, lone, self, kNow))->last_message_at,
            kNow);
}

}  // namespace
}  // namespace ostrakon::grouping
