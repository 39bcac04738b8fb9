#include "support/store_gen.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "grouping/conversation.h"
#include "identity/self_set.h"
#include "store/fts.h"

#include "store/accounts.h"
#include "store/folders.h"
#include "store/messages.h"
#include "store/store.h"

namespace ostrakon::bench {

namespace {

// Bump when the generated content changes, so stale caches are not reused.
constexpr int kGenVersion = 4;

struct FolderSpec {
  const char* path;
  SpecialUse use;
  int share;  // per mille of all messages
};
constexpr FolderSpec kFolders[kGenFolders] = {
    {"INBOX", SpecialUse::Inbox, 500},  {"Sent", SpecialUse::Sent, 150},
    {"Drafts", SpecialUse::Drafts, 10}, {"Archive", SpecialUse::Archive, 250},
    {"Trash", SpecialUse::Trash, 50},   {"Junk", SpecialUse::Junk, 40},
};

constexpr int64_t kStartMillis = 1'450'000'000'000;  // late 2015
constexpr int64_t kSpanMillis = 10LL * 365 * 24 * 3600 * 1000;

// The most frequent words of the vocabulary; the rest are made of syllables.
// None is the prefix of another word.
const char* const kTopWords[] = {
    "the",     "and",    "отчёт",    "встреча",  "invoice",  "project", "план",    "update",
    "счёт",    "review", "письмо",   "report",   "draft",    "недели",  "team",    "срочно",
    "notes",   "agenda", "meeting",  "budget",   "release",  "status",  "договор", "offer",
    "payment", "ticket", "schedule", "contract", "delivery", "order",   "проект",  "café"};
const char* const kSyllables[] = {"ka", "lo", "mi", "nu", "ri", "sa", "to", "ve",
                                  "zo", "pe", "du", "gi", "ba", "fy", "ho", "xe"};

// A rank drawn from a Zipf-like law over the vocabulary: P(rank <= r) grows
// with log(r), so the top words come up in most messages and the tail in a
// handful.
int64_t zipf_rank(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  const double top = std::log(static_cast<double>(kGenVocabulary) + 1);
  const auto r = static_cast<int64_t>(std::exp(u(rng) * top)) - 1;
  return std::clamp<int64_t>(r, 0, kGenVocabulary - 1);
}

std::string words(std::mt19937_64& rng, int count) {
  std::string out;
  for (int w = 0; w < count; ++w) {
    if (w) out += ' ';
    out += gen_word(zipf_rank(rng));
  }
  return out;
}

// Most correspondents write a share of the mail; a few write much more, as
// mailing lists and close colleagues do.
int64_t conversation_of(const GenOptions& options, std::mt19937_64& rng) {
  if (rng() % 100 == 0) return static_cast<int64_t>(rng() % kGenHeavyCorrespondents);
  return static_cast<int64_t>(rng() % static_cast<uint64_t>(options.conversations));
}

std::filesystem::path cache_dir() {
  // bench/bin/<binary> → bench/cache, inside the build directory.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::temp_directory_path() / "ostrakon-bench-cache";
  return exe.parent_path().parent_path() / "cache";
}

int folder_of(uint64_t r) {
  int pick = static_cast<int>(r % 1000);
  for (int f = 0; f < kGenFolders; ++f) {
    if (pick < kFolders[f].share) return f;
    pick -= kFolders[f].share;
  }
  return 0;
}

}  // namespace

const std::string& gen_folder_id(int index) {
  static const std::string ids[kGenFolders] = {
      "FOLDER0INBOX00000000000000", "FOLDER1SENT000000000000000", "FOLDER2DRAFTS0000000000000",
      "FOLDER3ARCHIVE00000000000",  "FOLDER4TRASH0000000000000",  "FOLDER5JUNK000000000000000"};
  return ids[index];
}

std::string gen_conversation_id(int64_t i) { return fmt::format("CONV{:022d}", i); }

std::string gen_word(int64_t rank) {
  if (rank < static_cast<int64_t>(std::size(kTopWords))) return kTopWords[rank];
  // No syllable starts with the closing "y", so no made-up word is the
  // prefix of another: a prefix query for one finds that word alone.
  std::string w;
  for (int64_t r = rank; r > 0; r /= 16) w += kSyllables[r % 16];
  return w + 'y';
}

int gen_address_count(int64_t conversation) { return 1 + static_cast<int>(conversation % 3); }

std::string gen_address(int64_t conversation, int k) {
  if (k == 0) return fmt::format("person{}@example.org", conversation);
  return fmt::format("person{}.{}@example.net", conversation, k);
}

Message gen_message(const GenOptions& options, int64_t i) {
  std::mt19937_64 rng(options.seed * 1'000'003 + static_cast<uint64_t>(i));
  Message m;
  m.id = MessageId(fmt::format("MSG{:023d}", i));
  m.account_id = AccountId(kGenAccount);
  int folder = folder_of(rng());
  m.folder_id = FolderId(gen_folder_id(folder));
  bool draft = kFolders[folder].use == SpecialUse::Drafts;
  if (!draft) m.uid = static_cast<uint32_t>(i + 1);
  m.modseq = static_cast<uint64_t>(i + 1);
  m.message_id_header = fmt::format("<{}.{}@example.org>", i, rng() % 100000);
  int64_t conv = conversation_of(options, rng);
  m.conversation_id = ConversationId(gen_conversation_id(conv));
  m.thread_id = fmt::format("T{}", conv * 4 + static_cast<int64_t>(rng() % 4));
  m.subject = words(rng, 5);
  m.snippet = words(rng, 20);
  const int k = static_cast<int>(rng() % static_cast<uint64_t>(gen_address_count(conv)));
  m.from = {Address{fmt::format("Correspondent {}", conv), gen_address(conv, k)}};
  m.to = {Address{"Me", "me@example.org"}};
  m.date = kStartMillis + static_cast<int64_t>(rng() % static_cast<uint64_t>(kSpanMillis));
  m.internaldate = *m.date + 1000;
  if (draft) {
    m.flags = {Flag::Seen, Flag::Draft};
  } else if (rng() % 100 >= 3) {
    m.flags = {Flag::Seen};
  }
  if (rng() % 10 == 0) m.flags.push_back(Flag::Flagged);
  m.has_attachments = rng() % 7 == 0;
  m.size = static_cast<int64_t>(2000 + rng() % 200000);
  return m;
}

void seed_generated_account(store::Conn& c, const GenOptions& options) {
  Account a;
  a.id = AccountId(kGenAccount);
  a.email = "me@example.org";
  a.imap.host = "imap.example.org";
  a.smtp.host = "smtp.example.org";
  a.secret_ref = secret_ref_for(a.id);
  a.created_at = a.updated_at = kStartMillis;
  store::upsert_account(c, a);
  for (int f = 0; f < kGenFolders; ++f) {
    Folder folder;
    folder.id = FolderId(gen_folder_id(f));
    folder.account_id = a.id;
    folder.path = folder.name = kFolders[f].path;
    folder.special_use = kFolders[f].use;
    store::upsert_folder(c, folder);
  }
  for (int64_t i = 0; i < options.conversations; ++i) {
    auto id = gen_conversation_id(i);
    c.execute("INSERT INTO identities (id, canonical_name) VALUES (?1, ?2)", "ID" + id,
              fmt::format("Correspondent {}", i));
    for (int k = 0; k < gen_address_count(i); ++k) {
      c.execute(
          "INSERT INTO identity_addresses (identity_id, address_normalized, "
          "display_name_last_seen, first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?4)",
          "ID" + id, gen_address(i, k), fmt::format("Correspondent {}", i), kStartMillis);
    }
    c.execute("INSERT INTO conversations (id, identity_id) VALUES (?1, ?2)", id, "ID" + id);
  }
}

std::filesystem::path generated_store(const GenOptions& options) {
  auto dir = cache_dir();
  std::filesystem::create_directories(dir);
  auto path = dir / fmt::format("store-v{}-m{}-c{}-s{}.sqlite3", kGenVersion, options.messages,
                                options.conversations, options.seed);
  if (std::filesystem::exists(path)) return path;

  auto partial = path;
  partial += fmt::format(".partial-{}", getpid());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(partial.string() + suffix);
  }
  {
    auto store = store::Store::open(partial.string());
    store->transaction([&](store::Conn& c) {
      seed_generated_account(c, options);
      // Rows go in through the indexes, as sync fills a real store: indexes
      // built afterwards would be packed full and make every later insert
      // split pages, which no real store shows.
      for (int64_t i = 0; i < options.messages; ++i) {
        const auto m = gen_message(options, i);
        store::upsert_message(c, m);
      }
      // The list columns as ingest leaves them: counts, latest date, snippet.
      const identity::SelfSet self({"me@example.org"});
      for (int64_t i = 0; i < options.conversations; ++i) {
        grouping::recompute_conversation_aggregates(c, ConversationId(gen_conversation_id(i)),
                                                    self);
      }
    });
    // Fold the log into the main file so the cache is one self-contained file.
    store->with_conn([](store::Conn& c) { c.exec_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  }
  std::filesystem::rename(partial, path);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(partial.string() + suffix);
  return path;
}

}  // namespace ostrakon::bench
