// A long seeded run of the user's moves, flag changes and undos against a
// real Dovecot, replayed by sync passes as the account loop runs them, once
// undisturbed and once with the replaying process killed at seeded moments:
// in the end the server and the store hold each message where and as the
// user last asked, and the queue holds nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "actions/local.h"
#include "core/core.h"
#include "sync/sync_context.h"
#include "testing/counting_transport.h"
#include "testing/memory_secret_store.h"
#include "testing/store_fixture.h"
#include "tests/actions/support/replay_fixture.h"

namespace ostrakon::actions::test {
namespace {

const AccountId kA("A");
constexpr int64_t kStart = 1'800'000'000'000;
constexpr uint32_t kSeed = 20261216;
constexpr int kMessages = 20;
constexpr int kActions = 100;
constexpr int kRounds = 4;  // the actions come in rounds, each replayed before the next
constexpr int kMaxPasses = 8;

// The server's name of each folder the run uses, under the personal
// namespace's `prefix`.
std::map<SpecialUse, std::string> mailboxes(const std::string& prefix = {}) {
  return {{SpecialUse::Inbox, "INBOX"},
          {SpecialUse::Archive, prefix + "Archive"},
          {SpecialUse::Sent, prefix + "Sent"},
          {SpecialUse::Trash, prefix + "Trash"},
          {SpecialUse::Junk, prefix + "Junk"}};
}

// What the user last asked of one message.
struct Wanted {
  std::string mailbox = "INBOX";
  bool seen = false;
  bool flagged = false;
  friend bool operator==(const Wanted&, const Wanted&) = default;
};

std::ostream& operator<<(std::ostream& os, const Wanted& w) {
  return os << w.mailbox << (w.seen ? " seen" : "") << (w.flagged ? " flagged" : "");
}

// Message-ID header → every copy found (a lost or doubled message shows as
// zero or two entries).
using Found = std::map<std::string, std::vector<Wanted>>;

bool has(const std::vector<Flag>& flags, Flag f) {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

class SequencePeer : public ReplayPeer {
 protected:
  void seed_and_sync() {
    for (int i = 0; i < kMessages; ++i)
      server_->deliver("INBOX", testing::make_message("m" + std::to_string(i)));
    auto c = client();
    engine().sync_account(c, kA, clock);
    for (const auto& row : store->list_folder_messages(kA, FolderId("inbox"))) {
      const auto header = store->get_message(row.id).message_id_header;
      ASSERT_TRUE(header);
      row_of[*header] = row.id;
      model[*header] = Wanted{};
      name_of[*header] = *store->get_message(row.id).subject;
      seeded.push_back(*header);
    }
    ASSERT_EQ(model.size(), static_cast<size_t>(kMessages));
    // In the order of their subjects, so that the seed alone decides.
    std::sort(seeded.begin(), seeded.end(), [&](const auto& a, const auto& b) {
      return std::stoi(name_of[a].substr(1)) < std::stoi(name_of[b].substr(1));
    });
  }

  sync::SyncContext engine() const {
    sync::SyncContext e;
    e.store = store;
    e.self = self;
    e.attachments_dir = dir / "attachments";
    return e;
  }

  // The row of the message now: a sync may have filed it under a new id.
  MessageId current_row(const std::string& header) {
    for (const auto& [use, box] : mailbox_of) {
      const auto folder = store->folder_by_special_use(kA, use);
      if (auto id = store->find_message_by_message_id_in_folder(kA, folder->id, header)) return *id;
    }
    return row_of.at(header);
  }

  // One local action picked by `rng`, applied to the store and the model;
  // its line goes to the log.
  void act(std::mt19937& rng, const std::map<std::string, Wanted>& settled) {
    clock += std::uniform_int_distribution<int64_t>(200, 2'000)(rng);
    std::vector<std::string> all = seeded;
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 9 && last_move) {
      // Undo offered right after the move: the messages go back to where
      // the server holds them, the location the last replay left.
      ASSERT_TRUE(undo_action(*store, events, self, last_move->first)) << log.str();
      for (const auto& header : last_move->second)
        model[header].mailbox = settled.at(header).mailbox;
      log << "undo\n";
      last_move.reset();
      return;
    }
    std::shuffle(all.begin(), all.end(), rng);
    const size_t count =
        std::vector<size_t>{1, 1, 1, 2, 3}[std::uniform_int_distribution<int>(0, 4)(rng)];
    const std::vector<std::string> picked(all.begin(), all.begin() + count);
    std::vector<MessageId> ids;
    for (const auto& header : picked) ids.push_back(current_row(header));
    std::string names;
    for (const auto& header : picked) names += " " + name_of.at(header);
    if (kind < 5) {
      static const SpecialUse kTargets[] = {SpecialUse::Archive, SpecialUse::Trash,
                                            SpecialUse::Junk, SpecialUse::Inbox};
      const SpecialUse to = kTargets[std::uniform_int_distribution<int>(0, 3)(rng)];
      const ActionId id = apply_move_to_special(*store, events, self, kA, ids, to, clock);
      for (const auto& header : picked) model[header].mailbox = mailbox_of.at(to);
      last_move = {id, picked};
      log << "move" << names << " → " << mailbox_of.at(to) << "\n";
    } else {
      // A toggle, as the list offers it: set when the first lacks it.
      const Flag flag = kind < 7 ? Flag::Seen : Flag::Flagged;
      auto& first = model[picked[0]];
      const bool on = !(flag == Flag::Seen ? first.seen : first.flagged);
      apply_flag(*store, events, self, kA, ids, flag, on, clock);
      for (const auto& header : picked)
        (flag == Flag::Seen ? model[header].seen : model[header].flagged) = on;
      last_move.reset();
      log << (on ? "set " : "clear ") << (flag == Flag::Seen ? "seen" : "flagged") << names << "\n";
    }
    drain();
  }

  // Passes until the queue is empty: the first while the latest moves are
  // still held for their undo, the others once every hold is over.
  static void replay_passes(const sync::SyncContext& e, imap::ImapTransport& t, int64_t last_act) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      e.sync_account(t, kA, pass == 0 ? last_act + 1'000 : last_act + 10'000 + pass);
      if (open_actions(*e.store) == 0) return;
    }
  }

  static int64_t open_actions(store::Store& s) {
    return s.with_conn([](store::Conn& conn) {
      return *conn.query_one("SELECT count(*) FROM action_queue WHERE status != 'done'",
                             [](const store::Row& r) { return r.i64_at(0); });
    });
  }

  // The replay run in a child killed at its `kill_at`th IMAP call; the next
  // start recovers what the kill left in flight, as the application does.
  void killed_replay(size_t kill_at, int64_t last_act) {
    store.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto s = store::Store::open((dir / "ostrakon.sqlite3").string());
      sync::SyncContext e;
      e.store = s;
      e.self = self;
      e.attachments_dir = dir / "attachments";
      auto c = client();
      testing::CountingTransport counting(c);
      counting.before = [kill_at](const std::string&, size_t n) {
        if (n == kill_at) raise(SIGKILL);
      };
      replay_passes(e, counting, last_act);
      _exit(0);  // done before the kill came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;
    if (WIFSIGNALED(status)) ++kills;
    log << "replay killed at call " << kill_at << (WIFSIGNALED(status) ? "" : " (finished first)")
        << "\n";
    store = store::Store::open((dir / "ostrakon.sqlite3").string());
    core::Core::create(store, std::make_shared<testing::MemorySecretStore>());
  }

  Found on_server() {
    Found out;
    auto c = client();
    c.connect();
    for (const auto& [use, box] : mailbox_of) {
      c.select(box, imap::SelectMode::plain());
      const auto uids = c.search_all_uids();
      if (uids.empty()) continue;
      for (const auto& e : c.fetch_envelopes(uids)) {
        EXPECT_FALSE(has(e.flags, Flag::Deleted)) << box << " " << e.uid;
        out[e.message_id.value_or("?")].push_back(
            {box, has(e.flags, Flag::Seen), has(e.flags, Flag::Flagged)});
      }
    }
    return out;
  }

  Found in_store() {
    Found out;
    for (const auto& [use, box] : mailbox_of) {
      const auto folder = store->folder_by_special_use(kA, use);
      for (const auto& row : store->list_folder_messages(kA, folder->id)) {
        const Message m = store->get_message(row.id);
        out[m.message_id_header.value_or("?")].push_back(
            {box, has(m.flags, Flag::Seen), has(m.flags, Flag::Flagged)});
      }
    }
    return out;
  }

  void expect_as_asked(const std::string& where, const Found& found) {
    for (const auto& [header, wanted] : model)
      EXPECT_EQ(found.contains(header) ? found.at(header) : std::vector<Wanted>{},
                std::vector<Wanted>{wanted})
          << where << ": " << name_of.at(header) << "\nactions so far:\n"
          << log.str();
    EXPECT_EQ(found.size(), model.size()) << where;
  }

  // The whole run; with two killed replays per round when `with_kills`.
  void run(bool with_kills) {
    std::mt19937 rng(kSeed);
    seed_and_sync();
    int done = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto settled = model;
      last_move.reset();
      for (; done < kActions * (round + 1) / kRounds; ++done) {
        act(rng, settled);
        if (HasFatalFailure()) return;
      }
      expect_as_asked("store before the replay", in_store());
      if (with_kills) {
        for (int k = 0; k < 2; ++k)
          killed_replay(std::uniform_int_distribution<size_t>(1, 40)(rng), clock);
      }
      auto c = client();
      replay_passes(engine(), c, clock);
      EXPECT_EQ(open_actions(*store), 0) << "round " << round;
      expect_as_asked("server after round " + std::to_string(round), on_server());
      expect_as_asked("store after round " + std::to_string(round), in_store());
      drain();
      if (HasFailure()) return;
    }
  }

  std::map<SpecialUse, std::string> mailbox_of = mailboxes();
  int64_t clock = kStart;
  std::map<std::string, Wanted> model;
  std::map<std::string, MessageId> row_of;
  std::map<std::string, std::string> name_of;  // the subject, for the log
  std::vector<std::string> seeded;
  std::optional<std::pair<ActionId, std::vector<std::string>>> last_move;
  std::ostringstream log;
  int kills = 0;
};

TEST_F(SequencePeer, EveryChangeReachesTheServer) { run(false); }

// Whole conversations acted on as the list of every account does it: a
// delete takes every message (the person's Sent mail too), archive and spam
// take the inbox's mail of others, restore and "not spam" send each message
// back where it was, and unread leaves the person's own mail read.
class AllViewSequence : public SequencePeer {
 protected:
  static constexpr int kPeople = 3;
  static constexpr int kSteps = 40;

  static std::string letter(const std::string& from, const std::string& to,
                            const std::string& subject, int n) {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nDate: Mon, 07 Dec 2026 " + std::to_string(10 + n / 60) + ":" +
           (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00 +0000\r\nMessage-ID: <" +
           subject +
           "@all.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nText.\r\n";
  }

  // Each correspondent has mail in the inbox and in Archive, and the
  // person's replies in Sent; what lies outside the inbox is read.
  void seed_conversations() {
    int n = 0;
    for (int p = 0; p < kPeople; ++p) {
      const std::string who = "p" + std::to_string(p);
      const std::string address = who + "@example.net";
      const auto put = [&](const std::string& box, const std::string& subject, bool mine) {
        server_->deliver(box, mine ? letter("Alice <alice@example.org>", address, subject, n++)
                                   : letter(address, "alice@example.org", subject, n++));
        if (box != "INBOX") server_->add_flags(box, server_->uids(box).back(), "\\Seen");
        const std::string header = "<" + subject + "@all.example>";
        model[header] = Wanted{box, box != "INBOX", false};
        name_of[header] = subject;
        people[who].push_back(header);
        if (mine) own.insert(header);
      };
      for (int i = 0; i < 3; ++i) put("INBOX", who + "-in" + std::to_string(i), false);
      put("Archive", who + "-archived", false);
      for (int i = 0; i < 2; ++i) put("Sent", who + "-sent" + std::to_string(i), true);
    }
    auto c = client();
    engine().sync_account(c, kA, clock);
    expect_as_asked("store after the first sync", in_store());
  }

  std::vector<MessageId> rows_where(const std::vector<std::string>& headers,
                                    const std::function<bool(const std::string&)>& take) {
    std::vector<MessageId> ids;
    for (const auto& h : headers)
      if (take(h)) ids.push_back(current_row(h));
    return ids;
  }

  void act_on_conversation(std::mt19937& rng, core::Core& core) {
    clock += std::uniform_int_distribution<int64_t>(200, 2'000)(rng);
    const std::string who =
        "p" + std::to_string(std::uniform_int_distribution<int>(0, kPeople - 1)(rng));
    const auto& mail = people.at(who);
    const auto in = [&](const std::string& box) {
      return [&, box](const std::string& h) { return model.at(h).mailbox == box; };
    };
    const auto others_in = [&](const std::string& box) {
      return
          [&, box](const std::string& h) { return !own.contains(h) && model.at(h).mailbox == box; };
    };
    const auto put_away = [&](const std::vector<std::string>& taken, const std::string& box) {
      for (const auto& h : taken) {
        // Passing from Junk to Trash keeps where the mail lived before.
        const auto& from = model.at(h).mailbox;
        if ((box == "Trash" || box == "Junk") && from != "Trash" && from != "Junk")
          origin[h] = from;
        model[h].mailbox = box;
      }
    };
    const auto bring_back = [&](const std::vector<std::string>& taken) {
      for (const auto& h : taken) model[h].mailbox = origin.contains(h) ? origin.at(h) : "INBOX";
    };
    const auto headers_of = [&](const std::function<bool(const std::string&)>& take) {
      std::vector<std::string> out;
      std::copy_if(mail.begin(), mail.end(), std::back_inserter(out), take);
      return out;
    };
    std::vector<std::string> taken;
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
      case 0:
        taken = headers_of([&](const std::string& h) { return model.at(h).mailbox != "Trash"; });
        if (!taken.empty())
          core.move_command(rows_where(taken, [](auto&) { return true; }), SpecialUse::Trash);
        put_away(taken, "Trash");
        log << "delete " << who << "\n";
        break;
      case 1:
        taken = headers_of(in("Trash"));
        if (!taken.empty()) core.move_back_command(rows_where(taken, [](auto&) { return true; }));
        bring_back(taken);
        log << "restore " << who << "\n";
        break;
      case 2:
        taken = headers_of(others_in("INBOX"));
        if (!taken.empty())
          core.move_command(rows_where(taken, [](auto&) { return true; }), SpecialUse::Junk);
        put_away(taken, "Junk");
        log << "spam " << who << "\n";
        break;
      case 3:
        taken = headers_of(others_in("Junk"));
        if (!taken.empty()) core.move_back_command(rows_where(taken, [](auto&) { return true; }));
        bring_back(taken);
        log << "not spam " << who << "\n";
        break;
      case 4:
        taken = headers_of(others_in("INBOX"));
        if (!taken.empty())
          core.move_command(rows_where(taken, [](auto&) { return true; }), SpecialUse::Archive);
        put_away(taken, "Archive");
        log << "archive " << who << "\n";
        break;
      default: {
        // Read or unread, every message the view holds; the person's own
        // mail stays read.
        const bool seen = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        core.flag_command(rows_where(mail, [](auto&) { return true; }), Flag::Seen, seen);
        for (const auto& h : mail)
          if (seen || !own.contains(h)) model[h].seen = seen;
        log << (seen ? "read " : "unread ") << who << "\n";
      }
    }
    drain();
  }

  void run_conversations() {
    std::mt19937 rng(kSeed);
    seed_conversations();
    if (HasFailure()) return;
    auto core = core::Core::create(store, std::make_shared<testing::MemorySecretStore>());
    core.set_clock([this] { return clock; });
    core.refresh_self_set();
    for (int round = 0; round < kRounds; ++round) {
      for (int step = 0; step < kSteps / kRounds; ++step) act_on_conversation(rng, core);
      expect_as_asked("store before the replay", in_store());
      auto c = client();
      replay_passes(engine(), c, clock);
      EXPECT_EQ(open_actions(*store), 0) << "round " << round;
      expect_as_asked("server after round " + std::to_string(round), on_server());
      expect_as_asked("store after round " + std::to_string(round), in_store());
      drain();
      if (HasFailure()) return;
    }
  }

  std::map<std::string, std::vector<std::string>> people;  // correspondent → message headers
  std::set<std::string> own;                               // the person's own messages
  std::map<std::string, std::string> origin;               // where Trash or Junk took it from
};

TEST_F(AllViewSequence, ConversationsGoWhereThePersonSentThemAndComeBackWhereTheyWere) {
  run_conversations();
}

// A server announcing neither MOVE nor UIDPLUS: moves go by COPY, \Deleted
// and an EXPUNGE only of the moved originals. The commands it receives are
// kept.
testing::DovecotOptions without_move(std::string capabilities = "IMAP4rev1 IDLE CONDSTORE") {
  testing::DovecotOptions options;
  options.capabilities = std::move(capabilities);
  options.record_commands = true;
  return options;
}

// Courier's way: no SPECIAL-USE, every folder under "INBOX." (which its
// NAMESPACE names), no MOVE and no CONDSTORE, so that each folder is synced
// by full comparison.
testing::DovecotOptions courier_like(std::string capabilities) {
  auto options = without_move(std::move(capabilities));
  options.special_use = false;
  options.courier_namespace = true;
  return options;
}

class SequenceWithoutMove : public SequencePeer {
 protected:
  static void SetUpTestSuite() { start_server(without_move()); }

  static size_t received(const std::string& prefix) {
    const auto all = server_->commands_received();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }

  // Each move on the server where it was asked, none copied twice, no
  // original left behind, and never a MOVE the server did not offer.
  void run_by_copy() {
    run(false);
    EXPECT_EQ(received("UID MOVE"), 0u);
    EXPECT_GT(received("UID COPY"), 0u);
  }
};

TEST_F(SequenceWithoutMove, EveryChangeReachesTheServer) { run_by_copy(); }

// MOVE but no CONDSTORE: every folder after the first pass is synced by full
// comparison, which reads no flag changes from the server.
class SequenceWithoutCondstore : public SequenceWithoutMove {
 protected:
  static void SetUpTestSuite() { start_server(without_move("IMAP4rev1 IDLE UIDPLUS MOVE")); }
};

TEST_F(SequenceWithoutCondstore, EveryChangeReachesTheServer) {
  run(false);
  EXPECT_GT(received("UID MOVE"), 0u);
}

// The account's folders as such a server shows them: only the inbox is known
// before the first sync, which finds the others by their names.
class CourierLikeSequence : public SequenceWithoutMove {
 protected:
  void SetUp() override {
    SequenceWithoutMove::SetUp();
    store.reset();
    for (const char* file : {"ostrakon.sqlite3", "ostrakon.sqlite3-wal", "ostrakon.sqlite3-shm"})
      std::filesystem::remove(dir / file);
    store = testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "alice@example.org");
    record_folder_status();
    mailbox_of = mailboxes("INBOX.");
  }
};

class CourierWithUidplus : public CourierLikeSequence {
 protected:
  static void SetUpTestSuite() {
    start_server(courier_like("IMAP4rev1 UIDPLUS CHILDREN NAMESPACE IDLE"));
  }
};

TEST_F(CourierWithUidplus, EveryChangeReachesTheServer) {
  run_by_copy();
  EXPECT_GT(received("UID EXPUNGE"), 0u);
}

class CourierWithoutUidplus : public CourierLikeSequence {
 protected:
  static void SetUpTestSuite() { start_server(courier_like("IMAP4rev1 CHILDREN NAMESPACE IDLE")); }
};

TEST_F(CourierWithoutUidplus, EveryChangeReachesTheServer) {
  run_by_copy();
  EXPECT_EQ(received("UID EXPUNGE"), 0u);
}

TEST_F(SequencePeer, EveryChangeReachesTheServerThroughKills) {
  run(true);
  EXPECT_GE(kills, 4);
}

}  // namespace
}  // namespace ostrakon::actions::test
