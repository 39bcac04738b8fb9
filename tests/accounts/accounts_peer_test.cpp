// Account checks and the account lifecycle against a real Dovecot and a real
// SMTP submission server on 127.0.0.1, through the command handlers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/args.h"
#include "commands/table.h"
#include "core/clients.h"
#include "core/engine.h"
#include "net/tls_config.h"
#include "smtp/client.h"
#include "testing/dovecot.h"
#include "testing/memory_secret_store.h"
#include "testing/smtp_fixture.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"
#include "text/base64.h"

namespace ostrakon {
namespace {

using testing::Dovecot;
using testing::MemorySecretStore;
using testing::SmtpServer;
using testing::SmtpServerOptions;

// What the handlers asked of the loop registry, in order.
// A test may also act on them, standing in for the loop.
struct RecordingHook : commands::AppHook {
  std::vector<std::string> calls;
  std::function<void(const AccountId&)> on_spawn, on_abort;
  void spawn_account_loop(const AccountId& id) override {
    calls.push_back("spawn " + id.text());
    if (on_spawn) on_spawn(id);
  }
  void abort_account_loop(const AccountId& id) override {
    calls.push_back("abort " + id.text());
    if (on_abort) on_abort(id);
  }
};

// The two servers are started once and shared through static pointers. Store, engine, secrets and
// hook are ordinary members, which GoogleTest builds anew for each test, so accounts added by one
// test are not seen by the next.
class Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dovecot_ = new Dovecot();
    SmtpServerOptions options;
    // The SMTP server gets Dovecot's user, password and certificates, so one login and one pin can
    // pass both checks.
    options.user = dovecot_->user();
    options.password = dovecot_->password();
    smtp_ = new SmtpServer(dovecot_->certs(), options);
    // The test CA is registered twice, once for the net TLS code and once for the SMTP client.
    // Both must know it, or the localhost cases would not count as trusted.
    net::add_test_trust_anchor(dovecot_->ca_pem());
    smtp::set_test_ca_file(dovecot_->certs().ca_cert);
  }
  static void TearDownTestSuite() {
    smtp::set_test_ca_file(std::nullopt);
    net::clear_test_trust_anchors();
    // Deleted in reverse order of creation, as the SMTP server was built from Dovecot's
    // certificates.
    delete smtp_;
    delete dovecot_;
  }

  void SetUp() override {
    // The store starts with one account of its own, id A, with an inbox and no entry in secrets_.
    // That is why tests expect one listed account and an empty keychain when nothing was added.
    store_ = testing::open_store_with_inbox(dir_ / "ostrakon.sqlite3", "me@example.com");
    engine_ = std::make_unique<core::Engine>(core::Core::create(store_, secrets_));
    // Only the path is set here; tests that need the directory create it themselves.
    engine_->lock()->set_attachments_dir(dir_ / "attachments");
  }

  // The form for both servers at `host` (localhost: CA-signed, 127.0.0.1:
  // self-signed), implicit TLS on both unless told otherwise.
  static json::Ordered form(const std::string& imap_host, const std::string& smtp_host,
                            std::optional<std::string> pin = std::nullopt,
                            std::string password = dovecot_->password(),
                            Security imap_security = Security::Tls) {
    json::Ordered j;
    j["email"] = "alice@example.test";
    j["display_name"] = "Alice";
    j["password"] = password;
    j["imap_host"] = imap_host;
    // Port and imap_security must change together, because Dovecot serves implicit TLS and
    // STARTTLS on different ports. The SMTP half stays on implicit TLS in both cases.
    j["imap_port"] =
        imap_security == Security::Tls ? dovecot_->tls_port() : dovecot_->starttls_port();
    j["imap_security"] = imap_security == Security::Tls ? "tls" : "start_tls";
    j["smtp_host"] = smtp_host;
    j["smtp_port"] = smtp_->tls_port();
    j["smtp_security"] = "tls";
    // Sent explicitly because the email above is not the name the servers know.
    j["login"] = dovecot_->user();
    j["self_aliases"] = json::Ordered::array();
    j["pinned_cert_sha256"] = pin ? json::Ordered(*pin) : json::Ordered(nullptr);
    return j;
  }

  // Looks the command up by name and runs it on the caller's thread. A thrown exception becomes an
  // error reply carrying its text, so tests can compare refusals as plain replies; an unknown name
  // gives an error reply too.
  commands::CommandReply call(const std::string& name, const json::Ordered& args) {
    commands::CommandContext ctx{*engine_, pool_, &hook_};
    const auto table = commands::standard_table();
    const auto* handler = table.find(name);
    if (!handler) return commands::CommandReply::error("no handler " + name);
    try {
      // Dumping and parsing again turns the tests' ordered JSON into the JSON type the handler
      // takes.
      return (*handler)(ctx, json::parse(json::dump(args)));
    } catch (const std::exception& e) {
      return commands::CommandReply::error(e.what());
    }
  }

  // Meant for successful replies: an error body is plain text, and parsing it would throw.
  static json::Ordered parsed(const commands::CommandReply& reply) {
    return json::Ordered::parse(reply.body);
  }

  std::string add(const json::Ordered& input) {
    json::Ordered args;
    args["input"] = input;
    auto reply = call("add_account", args);
    // EXPECT, not ASSERT, because ASSERT can only be used in a function returning void. The reply
    // body is a JSON string, so the id is parsed out of its quotes.
    EXPECT_TRUE(reply.ok) << reply.body;
    return parsed(reply).get<std::string>();
  }

  static inline Dovecot* dovecot_ = nullptr;
  static inline SmtpServer* smtp_ = nullptr;
  testing::TempDir dir_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<store::Store> store_;
  std::unique_ptr<core::Engine> engine_;
  runtime::WorkerPool pool_;
  RecordingHook hook_;
};

// A failed check is still a successful command: the reply is ok, and the verdict, the error text
// and the fingerprint are in its body. A fingerprint comes back only when a self-signed
// certificate was met with no pin given. When a given pin does not match, the result is a plain
// TLS error with no fingerprint to confirm.
TEST_F(Peers, VerificationOutcomes) {
  const std::string self = dovecot_->self_signed_sha256();
  struct Case {
    const char* what;
    json::Ordered input;
    bool ok;
    std::optional<std::string> error;
    std::optional<std::string> fingerprint;
  } cases[] = {
      {"both trusted", form("localhost", "localhost"), true, std::nullopt, std::nullopt},
      {"wrong password", form("localhost", "localhost", std::nullopt, "wrong"), false,
       "Неверный логин или пароль", std::nullopt},
      {"self-signed IMAP", form("127.0.0.1", "127.0.0.1"), false,
       "Самоподписанный сертификат — подтвердите отпечаток", self},
      {"self-signed IMAP, then trusted", form("127.0.0.1", "127.0.0.1", self), true, std::nullopt,
       std::nullopt},
      {"self-signed SMTP only: the IMAP server's digest", form("localhost", "127.0.0.1"), false,
       "Самоподписанный сертификат — подтвердите отпечаток", dovecot_->ca_signed_sha256()},
      {"self-signed behind STARTTLS",
       form("127.0.0.1", "127.0.0.1", std::nullopt, dovecot_->password(), Security::StartTls),
       false, "Самоподписанный сертификат — подтвердите отпечаток", self},
      {"a pin that no longer matches is never offered again",
       form("127.0.0.1", "127.0.0.1", std::string(64, '0')), false,
       "Ошибка TLS/сертификата сервера", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json::Ordered args;
    args["input"] = c.input;
    const auto reply = call("verify_account", args);
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto v = parsed(reply);
    EXPECT_EQ(v.at("ok").get<bool>(), c.ok);
    // JSON null is mapped to nullopt, so one comparison covers both the presence of an error and
    // its text.
    EXPECT_EQ(
        v.at("error").is_null() ? std::nullopt : std::optional(v.at("error").get<std::string>()),
        c.error);
    EXPECT_EQ(v.at("server_cert_sha256").is_null()
                  ? std::nullopt
                  : std::optional(v.at("server_cert_sha256").get<std::string>()),
              c.fingerprint);
    if (c.ok) {
      EXPECT_FALSE(v.at("capabilities").empty());
    }
  }
}

// Counts the connections made to it: each waits in the backlog until
// counted, then is closed unanswered.
class CountingListener {
 public:
  // Leaves the port at 0 so that the kernel picks a free one, then reads it back with getsockname.
  // The socket is non-blocking so that connections() can empty the backlog without waiting for
  // another client.
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("counting listener: cannot listen");
    port_ = ntohs(addr.sin_port);
  }
  ~CountingListener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // The kernel completes connections into the backlog without an accept, so a client that came and
  // went earlier is still counted. The total is kept in count_, and a repeated call adds only what
  // arrived since.
  size_t connections() {
    // Ends at the first failed accept4, which on an empty backlog returns at once with -1.
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(c);
      ++count_;
    }
    return count_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  size_t count_ = 0;
};

TEST_F(Peers, RefusedImapLoginNeverReachesTheSmtpServer) {
  CountingListener smtp_listener;
  auto input = form("localhost", "localhost", std::nullopt, "wrong");
  // Only the port is swapped, so any attempt to reach SMTP would land on the listener. The IMAP
  // half still goes to Dovecot, which refuses the password.
  input["smtp_port"] = smtp_listener.port();
  json::Ordered args;
  args["input"] = input;
  const auto reply = call("verify_account", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(parsed(reply).at("error"), "Неверный логин или пароль");
  // The same refusal takes two shapes: verify_account reports it inside a successful reply, while
  // add_account fails with the text behind a prefix.
  EXPECT_EQ(call("add_account", args),
            commands::CommandReply::error("invalid argument: Неверный логин или пароль"));
  // Counted after both commands, so zero covers the check and the add alike.
  EXPECT_EQ(smtp_listener.connections(), 0u);
}

TEST_F(Peers, WrongImapPasswordAddsNothing) {
  json::Ordered args;
  args["input"] = form("localhost", "localhost", std::nullopt, "wrong");
  const auto reply = call("add_account", args);
  EXPECT_EQ(reply, commands::CommandReply::error("invalid argument: Неверный логин или пароль"));
  // An empty snapshot shows that no password is left behind for an account that was never created.
  EXPECT_TRUE(secrets_->snapshot().empty());
  EXPECT_EQ(store_->list_accounts().size(), 1u);  // the fixture's own
  EXPECT_TRUE(hook_.calls.empty());
}

// One account id runs through all the steps, and each step builds on the state the one before it
// left, so their order matters.
TEST_F(Peers, AddUpdateRemove) {
  // Subscribed before the add, so that its event is there to be read. The add must emit exactly
  // one: the first try_recv finds it and the second finds nothing.
  auto events = engine_->lock()->events().subscribe();
  // Passwords are taken as typed: surrounding spaces are part of them.
  const std::string id = add(form("localhost", "localhost"));
  ASSERT_EQ(id.size(), 26u);
  const auto key = "ostrakon://" + id;
  EXPECT_EQ(secrets_->snapshot().at(key), dovecot_->password());
  EXPECT_EQ(store_->get_account(AccountId::from_text(id)).secret_ref, key);
  ASSERT_TRUE(events.try_recv().has_value());
  EXPECT_FALSE(events.try_recv().has_value());
  EXPECT_EQ(hook_.calls, std::vector<std::string>{"spawn " + id});

  // An existing account checked with the stored password and pin.
  {
    json::Ordered args;
    args["accountId"] = id;
    args["input"] = form("localhost", "localhost", std::nullopt, "");
    const auto v = parsed(call("verify_existing_account", args));
    EXPECT_TRUE(v.at("ok").get<bool>()) << v.dump();
  }

  // An update: new password into the keychain, label, pin kept, loop restarted.
  {
    json::Ordered input = form("localhost", "localhost");
    input.erase("email");
    // Dovecot was set up with a different password, so the accepted update shows that the new one
    // is stored without trying a login. Its outer spaces must survive into the keychain.
    input["password"] = " new pw ";
    input["pinned_cert_sha256"] = nullptr;
    input["label"] = "Work";
    // Null clears the stored login, which then reads back as having no value.
    input["login"] = nullptr;
    json::Ordered args;
    args["accountId"] = id;
    args["input"] = input;
    const auto reply = call("update_account", args);
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(secrets_->snapshot().at(key), " new pw ");
    EXPECT_FALSE(store_->get_account(AccountId::from_text(id)).login.has_value());
    EXPECT_EQ(store_->get_account_label(AccountId::from_text(id)), "Work");
  }

  // A failing keychain delete keeps the account and its loop.
  hook_.calls.clear();
  secrets_->fail_key(key);
  json::Ordered rm;
  rm["accountId"] = id;
  EXPECT_FALSE(call("remove_account", rm).ok);
  // get_account throws for an unknown id, so returning at all proves that the row is still there.
  EXPECT_NO_THROW(store_->get_account(AccountId::from_text(id)));
  // The loop is stopped before the keychain delete is tried, so a failed delete has to start it
  // again: first abort, then spawn.
  EXPECT_EQ(hook_.calls, (std::vector<std::string>{"abort " + id, "spawn " + id}));
  // Without this the removal below would fail on the same key.
  secrets_->clear_failures();

  // Removal: the loop stops first, then the keychain entry, rows and files go.
  hook_.calls.clear();
  std::filesystem::create_directories(dir_ / "attachments");
  ASSERT_TRUE(call("remove_account", rm).ok);
  EXPECT_EQ(hook_.calls, std::vector<std::string>{"abort " + id});
  EXPECT_FALSE(secrets_->snapshot().contains(key));
  const auto listed = parsed(call("list_accounts", json::Ordered::object()));
  // Only the account the store started with is left.
  ASSERT_EQ(listed.size(), 1u);

  // Unknown ids: not found, no loop touched.
  hook_.calls.clear();
  // The id was valid until the removal above. One argument object serves all three commands by
  // carrying the fields of each, so the missing account is what they must report.
  for (const char* name : {"remove_account", "update_account", "set_signature"}) {
    SCOPED_TRACE(name);
    json::Ordered args;
    args["accountId"] = id;
    json::Ordered input = form("localhost", "localhost");
    input.erase("email");
    args["input"] = input;
    args["signature"] = nullptr;
    EXPECT_EQ(call(name, args), commands::CommandReply::error("not found: account " + id));
  }
  EXPECT_TRUE(hook_.calls.empty());
}

// The account's loop idles in INBOX on the real server when the account is
// removed: it is stopped while its row and password are still there, its
// IDLE ends, and a write it makes afterwards cannot bring the account back.
TEST_F(Peers, RemovalStopsALiveLoopBeforeItsPasswordAndRowsGo) {
  // The pipe carries the stop: the client watches the read end during IDLE, and on_abort writes to
  // the other end.
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
  // Fulfilled once INBOX is selected, and also when connecting fails, so the wait in the test body
  // cannot hang on a broken connection.
  std::promise<void> idling;
  std::thread loop;
  std::optional<imap::IdleOutcome> outcome;
  // Runs inside the add_account command. It reads the row and the password straight away, so both
  // must be stored before the handler asks for a loop.
  hook_.on_spawn = [&](const AccountId& id) {
    const auto account = store_->get_account(id);
    auto client = core::imap_client_for(account, *secrets_->get(account.secret_ref));
    client.idle_interrupts.push_back(stop[0]);
    loop = std::thread([&, client = std::move(client)]() mutable {
      try {
        client.connect();
        client.select("INBOX", imap::SelectMode::plain());
      } catch (const CoreError& e) {
        ADD_FAILURE() << e.what();
        idling.set_value();
        return;
      }
      // Signalled just before IDLE begins. A stop that comes in between is not lost, because the
      // byte stays in the pipe until it is read.
      idling.set_value();
      try {
        outcome = client.idle_wait(600);
      } catch (const CoreError& e) {
        ADD_FAILURE() << e.what();
      }
    });
  };
  bool password_at_stop = false, row_at_stop = false;
  // Samples the state at the moment of the stop, which is how the test proves the order: had the
  // password or the row been deleted first, its flag would stay false.
  hook_.on_abort = [&](const AccountId& id) {
    password_at_stop = secrets_->get("ostrakon://" + id.text()).has_value();
    try {
      store_->get_account(id);
      row_at_stop = true;
    } catch (const CoreError&) {
    }
    // One byte makes the read end readable, which is what interrupts the IDLE.
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
  };

  const std::string id = add(form("localhost", "localhost"));
  idling.get_future().wait();
  json::Ordered rm;
  rm["accountId"] = id;
  const auto reply = call("remove_account", rm);
  // Joined before the pipe is closed, as the client still watches its read end, and before outcome
  // is read, as the thread writes it. The ASSERT on the reply waits until after the join too:
  // returning with the thread still joinable would terminate the process.
  loop.join();
  ::close(stop[0]);
  ::close(stop[1]);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_TRUE(password_at_stop);
  EXPECT_TRUE(row_at_stop);
  // An interrupt through the pipe ends IDLE with the same outcome as new mail.
  EXPECT_EQ(outcome, imap::IdleOutcome::NewData);
  EXPECT_FALSE(secrets_->snapshot().contains("ostrakon://" + id));

  // Plays the loop's late write, a folder that names the removed account. The store must refuse
  // it, and the account must still be missing afterwards.
  Folder late;
  late.id = FolderId::generate();
  late.account_id = AccountId::from_text(id);
  late.path = late.name = "INBOX";
  EXPECT_THROW(store_->upsert_folder(late), CoreError);
  EXPECT_THROW(store_->get_account(AccountId::from_text(id)), CoreError);
}

// The login is given, so the servers would let the account in: only the
// address itself keeps it out.
TEST_F(Peers, AnAccountWithoutAUsableAddressIsNeverAdded) {
  const struct {
    const char* email;
    const char* error;
  } cases[] = {
      {"", "invalid argument: Не указан адрес электронной почты"},
      {"  ", "invalid argument: Не указан адрес электронной почты"},
      {"alice", "invalid argument: Неверный адрес электронной почты: \"alice\""},
      {"alice@example", "invalid argument: Неверный адрес электронной почты: \"alice@example\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    auto input = form("localhost", "localhost");
    input["email"] = c.email;
    json::Ordered args;
    args["input"] = input;
    EXPECT_EQ(call("add_account", args), commands::CommandReply::error(c.error));
  }
  EXPECT_TRUE(secrets_->snapshot().empty());
  EXPECT_EQ(store_->list_accounts().size(), 1u);  // the fixture's own
  EXPECT_TRUE(hook_.calls.empty());
  // Goes past the command handlers with only the password filled in, so the core must refuse a
  // missing address by itself and leave neither a password nor a row.
  core::AddAccountInput direct;
  direct.password = dovecot_->password();
  EXPECT_THROW(engine_->lock()->create_account(direct, {}), CoreError);
  EXPECT_TRUE(secrets_->snapshot().empty());
  EXPECT_EQ(store_->list_accounts().size(), 1u);
}

TEST_F(Peers, FailedRowWriteTakesThePasswordBack) {
  // A second connection to the same file refuses every new account row.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "ostrakon.sqlite3").c_str(), &db), SQLITE_OK);
  // A trigger is part of the database schema, so it outlives this connection and also applies to
  // the one the store already has open. RAISE(ABORT) makes the INSERT fail with an error.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER no_accounts BEFORE INSERT ON accounts BEGIN "
                         "SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  json::Ordered args;
  args["input"] = form("localhost", "localhost");
  // The form is right for both servers, so the check passes and the failure comes from the row
  // write. No password may remain, and no loop may have been started.
  EXPECT_FALSE(call("add_account", args).ok);
  EXPECT_TRUE(secrets_->snapshot().empty());
  EXPECT_TRUE(hook_.calls.empty());
}

TEST_F(Peers, RemovalDeletesTheCachedFiles) {
  testing::add_message(*store_, "m1", "inbox", 7);
  Attachment att;
  att.id = AttachmentId::from_text("att1");
  att.message_id = MessageId::from_text("m1");
  att.part_id = "2";
  att.mime_type = "application/pdf";
  // Relative to the attachments directory, where the file itself is written below.
  att.local_path = "att1-report.pdf";
  store_->add_attachment(att);
  std::filesystem::create_directories(dir_ / "attachments");
  const auto file = dir_ / "attachments" / "att1-report.pdf";
  std::ofstream(file) << "pdf";
  // The copy a preview of it left, and one of another account's attachment.
  std::filesystem::create_directories(dir_ / "attachments" / "previews");
  const auto preview = dir_ / "attachments" / "previews" / "att1-report.pdf";
  // No attachment of the removed account has this name. It must survive, which shows that previews
  // are deleted by attachment and not by emptying the directory.
  const auto other = dir_ / "attachments" / "previews" / "att9-theirs.pdf";
  std::ofstream(preview) << "pdf";
  std::ofstream(other) << "pdf";

  json::Ordered args;
  // This account has no password in the keychain, so its removal must also succeed with no entry
  // to delete.
  args["accountId"] = "A";
  const auto reply = call("remove_account", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(preview));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(hook_.calls, std::vector<std::string>{"abort A"});
}

TEST_F(Peers, Avatars) {
  const std::string a = store_->list_accounts().front().id.text();
  // Nullopt is sent as JSON null, which asks for the avatar to be cleared; the last step of the
  // test relies on it.
  auto avatar = [&](std::optional<std::string> b64) {
    json::Ordered args;
    args["accountId"] = a;
    args["imageB64"] = b64 ? json::Ordered(*b64) : json::Ordered(nullptr);
    return call("set_account_avatar", args);
  };
  // A real 1 × 1 RGBA PNG becomes the stored avatar, still a PNG.
  const std::string png_b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5Er"
      "kJggg==";
  // Reads from the store and not from the reply, so a refused image that was saved anyway would be
  // noticed.
  const auto stored = [&] { return store_->get_account_avatar(AccountId::from_text(a)); };
  ASSERT_TRUE(avatar(png_b64).ok);
  const auto kept = stored();
  ASSERT_TRUE(kept.has_value());
  // Must stop the test when it fails, because the next line reads eight bytes, the length of the
  // PNG signature.
  ASSERT_GE(kept->size(), 8u);
  EXPECT_EQ(std::string(kept->begin(), kept->begin() + 8), "\x89PNG\r\n\x1a\n");
  // 1 × 1 GIF and BMP files: real images of formats we do not take.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
      "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02"
      "\x02\x44\x01\x00;",
      43);
  // The length is passed explicitly, here and for the GIF, because the literals contain zero bytes
  // and a plain C string would end at the first one.
  const std::string bmp(
      "BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"
      "\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00"
      "\x04\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\xff\x00\x00\x00",
      58);
  // Decoded so that it can be cut short: the first 45 bytes keep the 8-byte signature and the
  // 25-byte header chunk but lack the end of the file. It is recognized as a PNG and then fails to
  // decode.
  const std::string png = text::base64_decode(png_b64);

  // Every refusal keeps the stored avatar.
  struct Case {
    std::string b64;
    // Only the start of the message, as the base64 error goes on with details after the bracket.
    std::string error;
  } cases[] = {
      {"@@@", "invalid argument: avatar: bad base64 ("},
      {text::base64_encode(gif), "invalid argument: avatar: not a valid image"},
      {text::base64_encode(bmp), "invalid argument: avatar: not a valid image"},
      {text::base64_encode(png.substr(0, 45)), "invalid argument: avatar: not a valid image"},
      {text::base64_encode("just some text, no image"),
       "invalid argument: avatar: unrecognized image format"},
      {"", "invalid argument: avatar: not a valid image"},
      {text::base64_encode(std::string(5'242'881, 'x')),
       "invalid argument: avatar: input too large (5242881 bytes, max 5242880)"},
  };
  // The last case is one byte over the limit of 5 × 1024 × 1024 = 5242880. Its bytes form no image
  // either, so getting the size error shows that the length is checked before the format.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto reply = avatar(c.b64);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.substr(0, c.error.size()), c.error) << reply.body;
    // Compared after each case, so a refusal that replaced or cleared the avatar is pinned to its
    // own input.
    EXPECT_EQ(stored(), kept);
  }
  EXPECT_TRUE(avatar(std::nullopt).ok);
  EXPECT_FALSE(store_->get_account_avatar(AccountId::from_text(a)).has_value());
}

}  // namespace
}  // namespace ostrakon
