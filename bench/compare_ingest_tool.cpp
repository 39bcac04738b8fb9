// Our side of the ingest comparison with notmuch and mu: every file of a
// maildir read, parsed, mapped to a message row and filed in batches into a
// fresh store, the way the sync pass files what it fetched.
//
//   compare_ingest_tool <maildir> <store file> <own address> [--bodies [--clear]]
//
// Prints "messages <n> seconds <s> per_second <r>" on the last line. With
// --bodies it then stores every message's body as a download does (which
// also indexes its words) and prints "bodies <n> seconds <s>" and the bytes
// of the full-text index, "fts_bytes <n>", before that line. With --clear it
// then clears the body cache and prints the index's bytes again and those of
// the cleared bodies' words the store keeps searchable, "cleared fts_bytes
// <n> kept_bytes <n>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "grouping/ingest.h"
#include "identity/self_set.h"
#include "mime/message.h"
#include "model/types.h"
#include "runtime/parallel.h"
#include "store/store.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace ostrakon;

namespace {

// The size of one fetched batch the sync pass hands to ingest.
constexpr size_t kBatch = 500;
// Long enough to fill the conversation list's preview line.
constexpr size_t kSnippetBytes = 200;

// Cuts at a UTF-8 character boundary so a Russian snippet stays valid text.
std::string snippet_of(const std::string& text) {
  if (text.size() <= kSnippetBytes) return text;
  size_t end = kSnippetBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Maildir keeps the flags in the file name after ":2,".
std::vector<Flag> maildir_flags(const std::string& name) {
  std::vector<Flag> flags;
  const auto info = name.rfind(":2,");
  if (info == std::string::npos) return flags;
  for (char c : name.substr(info + 3)) {
    switch (c) {
      case 'S':
        flags.push_back(Flag::Seen);
        break;
      case 'F':
        flags.push_back(Flag::Flagged);
        break;
      case 'R':
        flags.push_back(Flag::Answered);
        break;
      case 'D':
        flags.push_back(Flag::Draft);
        break;
      case 'T':
        flags.push_back(Flag::Deleted);
        break;
      default:
        break;
    }
  }
  return flags;
}

Message to_message(const fs::path& file, uint32_t uid) {
  const std::string raw = testing::read_file(file);
  const auto envelope = mime::parse_envelope(raw);
  const auto parsed = mime::parse_message(raw);
  Message m;
  m.id = MessageId::generate();
  m.account_id = AccountId("A");
  m.folder_id = FolderId("inbox");
  m.uid = uid;
  m.message_id_header = envelope.message_id;
  m.subject = envelope.subject;
  m.from = envelope.from;
  m.to = envelope.to;
  m.cc = envelope.cc;
  m.date = envelope.date;
  m.internaldate = envelope.date;
  m.in_reply_to = envelope.in_reply_to;
  m.references = envelope.references;
  m.snippet = parsed.text_plain ? snippet_of(*parsed.text_plain) : envelope.subject;
  m.has_attachments = !parsed.attachments.empty();
  m.size = static_cast<int64_t>(raw.size());
  m.flags = maildir_flags(file.filename().string());
  m.body_state = BodyState::Full;
  return m;
}

std::shared_ptr<store::Store> fresh_store(const fs::path& path, const std::string& own) {
  return ostrakon::testing::open_store_with_inbox(path, own);
}

}  // namespace

int main(int argc, char** argv) {
  const bool bodies = argc >= 5 && std::string(argv[4]) == "--bodies";
  const bool clear = bodies && argc == 6 && std::string(argv[5]) == "--clear";
  if (argc != 4 && !(argc == 5 && bodies) && !(argc == 6 && clear)) {
    std::fprintf(stderr, "usage: %s <maildir> <store file> <own address> [--bodies [--clear]]\n",
                 argv[0]);
    return 2;
  }
  const fs::path maildir = argv[1];
  const std::string own = argv[3];

  const auto start = std::chrono::steady_clock::now();
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(maildir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is arbitrary; file in name order like a UID-ordered fetch.
  std::sort(files.begin(), files.end());

  auto store = fresh_store(argv[2], own);
  const identity::SelfSet self = identity::SelfSet::from_addresses(own, {});
  const int64_t now = now_millis();
  size_t failed = 0;
  auto count = [&](const std::vector<grouping::IngestOutcome>& outcomes) {
    for (const auto& outcome : outcomes) {
      if (outcome.error) {
        if (failed++ == 0) std::fprintf(stderr, "ingest failed: %s\n", outcome.error->what());
      }
    }
  };
  // As the engine's pipeline runs: a batch is parsed on several threads
  // while the one before it is written by the one writer.
  const size_t parsers = runtime::parallel_helpers();
  std::future<std::vector<grouping::IngestOutcome>> writing;
  for (size_t start = 0; start < files.size(); start += kBatch) {
    const size_t end = std::min(files.size(), start + kBatch);
    std::vector<Message> batch(end - start);
    runtime::parallel_for(batch.size(), parsers, [&](size_t i) {
      batch[i] = to_message(files[start + i], static_cast<uint32_t>(start + i + 1));
    });
    if (writing.valid()) count(writing.get());
    writing = grouping::ingest_messages_async(store, std::move(batch), self, now);
  }
  if (writing.valid()) count(writing.get());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (bodies) {
    const auto bodies_start = std::chrono::steady_clock::now();
    size_t stored = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto id = store->find_message_by_uid(AccountId("A"), FolderId("inbox"),
                                                 static_cast<uint32_t>(i + 1));
      if (!id) continue;
      auto parsed = mime::parse_message(testing::read_file(files[i]));
      store->upsert_body(
          {*id, "{}", std::move(parsed.text_plain), std::move(parsed.text_html), now});
      ++stored;
    }
    const double body_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - bodies_start).count();
    auto bytes_of = [&](const char* pattern) {
      return store->with_conn([&](store::Conn& c) {
        return c
            .query_one(
                "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name LIKE ?1",
                [](const store::Row& r) { return r.i64_at(0); }, std::string(pattern))
            .value_or(0);
      });
    };
    std::printf("bodies %zu seconds %.3f\nfts_bytes %lld\n", stored, body_seconds,
                static_cast<long long>(bytes_of("messages_fts%")));
    if (clear) {
      store->clear_bodies_and_attachment_cache();
      std::printf("cleared fts_bytes %lld kept_bytes %lld\n",
                  static_cast<long long>(bytes_of("messages_fts%")),
                  static_cast<long long>(bytes_of("cleared_body_words")));
    }
  }
  if (failed) std::fprintf(stderr, "%zu of %zu messages failed to ingest\n", failed, files.size());
  std::printf("messages %zu seconds %.3f per_second %.0f\n", files.size(), seconds,
              static_cast<double>(files.size()) / seconds);
  return failed ? 1 : 0;
}
