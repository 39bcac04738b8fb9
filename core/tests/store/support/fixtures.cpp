/*
 * Builds the records and raw database access that the store tests start from. The make_ functions
 * only fill structs in memory, and the seed_ functions write rows through a Store. raw_open and
 * the sql_ helpers work on a bare connection, so tests can see what is really stored. LogCapture
 * swaps the process-wide spdlog logger for as long as it lives.
 */
#include "core/tests/store/support/fixtures.h"

#include <sqlite3.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace ostrakon::store::test {

Account make_account(const std::string& id, int64_t created_at) {
  Account a;
  a.id = AccountId(id);
  a.email = id + "@example.org";
  a.display_name = "User " + id;
  a.imap.host = "imap.example.org";
  a.smtp.host = "smtp.example.org";
  a.secret_ref = secret_ref_for(a.id);
  a.capabilities = {"IMAP4rev1", "IDLE"};
  a.created_at = created_at;
  a.updated_at = created_at;
  return a;
}

Folder make_folder(const std::string& id, const std::string& account_id, const std::string& path,
                   SpecialUse use) {
  Folder f;
  f.id = FolderId(id);
  f.account_id = AccountId(account_id);
  f.path = path;
  f.name = path;
  f.special_use = use;
  return f;
}

// Messages get the same date and no conversation, so a test that depends on order or grouping must
// set these itself.
Message make_message(const std::string& id, const std::string& account_id,
                     const std::string& folder_id, std::optional<uint32_t> uid) {
  Message m;
  m.id = MessageId(id);
  m.account_id = AccountId(account_id);
  m.folder_id = FolderId(folder_id);
  m.uid = uid;
  m.subject = "Subject " + id;
  m.from = {Address{"Sender", "sender@example.org"}};
  m.date = 1'700'000'000'000;
  return m;
}

std::unique_ptr<Conn> raw_open(const std::filesystem::path& path) {
  return Conn::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// Reads the first column of the first row. No row is an error here, unlike in sql_text.
int64_t sql_int(Conn& conn, const std::string& sql) {
  Stmt stmt(conn.handle(), sql);
  if (!stmt.step()) throw std::runtime_error("no row: " + sql);
  return stmt.row().i64_at(0);
}

// A missing row and a NULL value both come back as nullopt, so a caller can't tell them apart.
std::optional<std::string> sql_text(Conn& conn, const std::string& sql) {
  Stmt stmt(conn.handle(), sql);
  if (!stmt.step()) return std::nullopt;
  return stmt.row().opt_text_at(0);
}

// The account goes first because the folder refers to it.
void seed_account(Store& store, const std::string& account_id, const std::string& inbox_id) {
  store.upsert_account(make_account(account_id));
  store.upsert_folder(make_folder(inbox_id, account_id, "INBOX", SpecialUse::Inbox));
}

void seed_conversation(Store& store, const std::string& conversation_id) {
  store.with_conn([&](Conn& c) {
    c.execute("INSERT INTO identities (id, canonical_name) VALUES (?1, 'Someone')",
              "I-" + conversation_id);
    c.execute("INSERT INTO conversations (id, identity_id) VALUES (?1, ?2)", conversation_id,
              "I-" + conversation_id);
  });
}

// The buffer keeps the last 128 lines and drops older ones. `previous` is read when Impl is built,
// before the constructor replaces the default logger.
struct LogCapture::Impl {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(128);
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>()) {
  // warnings() depends on this pattern: it finds its lines by the leading "[warning] ".
  impl_->sink->set_pattern("[%l] %v");
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", impl_->sink));
}

LogCapture::~LogCapture() { spdlog::set_default_logger(impl_->previous); }

std::vector<std::string> LogCapture::warnings() const {
  std::vector<std::string> out;
  for (auto& line : impl_->sink->last_formatted()) {
    if (line.rfind("[warning] ", 0) == 0) {
      // Cuts the 10 characters of "[warning] "; the loop then strips the line ending that the
      // formatter adds.
      auto text = line.substr(10);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      out.push_back(text);
    }
  }
  return out;
}

}  // namespace ostrakon::store::test
