// The settings vault as the user meets it, through the commands, against the
// loopback account server: mutes made on two devices, a registration whose
// sign-in fails, and a server that takes its time while the user goes on
// reading mail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/tests/core/support/seed.h"
#include "settings/settings.h"
#include "testing/account_server.h"
#include "testing/memory_secret_store.h"
#include "tests/commands/support/layer_fixture.h"

namespace ostrakon {
namespace {

using commands::CommandReply;
using ostrakon::testing::AccountFault;
using ostrakon::testing::AccountPeer;
using namespace std::chrono_literals;

const std::string kEmail = "vault@example.com";
const std::string kCredentials = R"({"email":"vault@example.com","password":"vault pw")";
const std::string kLink = kCredentials + R"(,"currency":"RUB"})";

struct Device {
  explicit Device(const std::string& base) { f.engine->lock()->set_sync_url(base); }

  json::Value ok(const std::string& name, const std::string& args = "{}") {
    const auto r = f.call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return r.ok ? json::parse(r.body) : json::Value{};
  }
  // A command left running, answered later.
  std::future<CommandReply> start(const std::string& name, const std::string& args = "{}") {
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto future = answer->get_future();
    f.layer->call(name, json::parse(args), [answer](CommandReply r) { answer->set_value(r); });
    return future;
  }
  ConversationId conversation_with(const std::string& address) {
    return core::test::file_message(*f.store, address, {"me@example.com"});
  }
  void mute(const ConversationId& id, bool muted) {
    EXPECT_EQ(f.call("mute", R"({"conversationId":")" + id.text() + R"(","muted":)" +
                                 (muted ? "true" : "false") + "}"),
              CommandReply::null());
  }
  bool muted(const ConversationId& id) { return f.store->is_conversation_muted(id); }
  std::set<std::string> muted_list() {
    const auto list = f.store->get_settings().muted_addresses;
    return {list.begin(), list.end()};
  }
  settings::Settings settings() { return f.store->get_settings(); }
  // As the settings overlay saves: the whole record with one change.
  void change_settings(const std::function<void(settings::Settings&)>& edit) {
    auto s = settings();
    edit(s);
    EXPECT_EQ(f.call("update_settings", R"({"settings":)" + settings::to_json_text(s) + "}"),
              CommandReply::null());
  }
  std::string secret(const std::string& key) {
    return f.engine->lock()->secrets()->get(key).value_or("");
  }

  commands::test::LayerFixture f;
};

class SettingsSync : public ::testing::Test {
 protected:
  // Two linked devices in step with one vault.
  void link_both() {
    ASSERT_EQ(a.ok("account_link", kLink).type, json::Value::Type::String);
    EXPECT_TRUE(a.ok("sync_push").find("pushed")->boolean);
    ASSERT_EQ(b.f.call("account_login", kCredentials + "}"), CommandReply::null());
    b.ok("sync_pull");
  }
  settings::Settings vault_settings() {
    const auto opened = peer.server.open_vault(kEmail, a.secret("sync/enc_key"));
    return settings::from_json_text(opened.at("plaintext").get<std::string>());
  }

  AccountPeer peer;
  Device a{peer.server.base()};
  Device b{peer.server.base()};
};

// Each device lists only the correspondents it has conversations with, and
// the vault carries one list: merged address by address, a mute or unmute
// on one device never undoes another device's, nor one it knows nothing of.
TEST_F(SettingsSync, MutesOnTwoDevicesAddUpAddressByAddress) {
  const auto a_bob = a.conversation_with("bob@example.net");
  const auto a_carol = a.conversation_with("carol@example.org");
  const auto b_bob = b.conversation_with("bob@example.net");
  const auto b_carol = b.conversation_with("carol@example.org");
  const auto b_dave = b.conversation_with("dave@example.com");  // none on A
  link_both();

  a.mute(a_bob, true);
  b.mute(b_carol, true);
  EXPECT_TRUE(b.ok("sync_push").find("pushed")->boolean);
  const auto merged = a.ok("sync_push");  // meets B's copy and merges
  EXPECT_TRUE(merged.find("pushed")->boolean);
  EXPECT_TRUE(merged.find("appliedRemote")->boolean);
  b.ok("sync_pull");
  const std::set<std::string> both{"bob@example.net", "carol@example.org"};
  for (Device* d : {&a, &b}) EXPECT_EQ(d->muted_list(), both);
  EXPECT_TRUE(a.muted(a_bob) && a.muted(a_carol));
  EXPECT_TRUE(b.muted(b_bob) && b.muted(b_carol));

  // B mutes dave, whom A has never written with; A then unmutes bob, and
  // its mute rebuilds its list without dave.
  b.mute(b_dave, true);
  EXPECT_TRUE(b.ok("sync_push").find("pushed")->boolean);
  a.ok("sync_pull");
  a.mute(a_bob, false);
  EXPECT_EQ(a.muted_list(), std::set<std::string>{"carol@example.org"});
  EXPECT_TRUE(a.ok("sync_push").find("pushed")->boolean);
  b.ok("sync_pull");

  EXPECT_FALSE(b.muted(b_bob));
  EXPECT_TRUE(b.muted(b_carol));
  EXPECT_TRUE(b.muted(b_dave));
  EXPECT_EQ(b.muted_list(), (std::set<std::string>{"carol@example.org", "dave@example.com"}));
  const auto shared = vault_settings().muted_addresses;
  EXPECT_EQ(std::set<std::string>(shared.begin(), shared.end()),
            (std::set<std::string>{"carol@example.org", "dave@example.com"}));
  EXPECT_FALSE(a.muted(a_bob));
  EXPECT_TRUE(a.muted(a_carol));
}

// The server takes the registration and then refuses the sign-in: the
// account exists, so its recovery code comes back all the same, with the
// reason, and nothing is stored; the code opens the account.
TEST_F(SettingsSync, ARegistrationWhoseSignInFailsStillAnswersTheCode) {
  peer.server.fault({"POST", "/auth/login", 1, 503, R"({"error":"maintenance"})"});
  const auto linked = a.ok("account_link", kLink);
  ASSERT_EQ(linked.type, json::Value::Type::Object);
  const auto* code = linked.find("recoveryCode");
  ASSERT_TRUE(code && code->type == json::Value::Type::String);
  EXPECT_EQ(code->text.size(), 39u);
  EXPECT_EQ(linked.find("signInError")->text, "account: сервер 503: maintenance");
  EXPECT_EQ(a.secret("sync/email"), "");
  EXPECT_EQ(a.secret("sync/enc_key"), "");
  EXPECT_FALSE(a.ok("account_status").find("linked")->boolean);

  EXPECT_EQ(a.f.call("account_recover", R"({"email":")" + kEmail + R"(","recoveryCode":")" +
                                            code->text + R"(","newPassword":"new vault pw"})"),
            CommandReply::null());
  EXPECT_EQ(a.secret("sync/email"), kEmail);
}

// While the account server holds a vault request, the mail window's
// commands answer, and what the user changes meanwhile outlives the merge
// that the answer brings.
TEST_F(SettingsSync, ASlowServerHoldsUpNoListAndLosesNoChangeMadeMeanwhile) {
  struct Case {
    const char* name;
    const char* command;
    const char* method;  // of the request the server holds
  };
  const Case cases[] = {
      {"a pull", "sync_pull", "GET"},
      {"a push that meets the other device's copy", "sync_push", "PUT"},
  };
  const auto a_bob = a.conversation_with("bob@example.net");
  link_both();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.ok("sync_pull");
    b.ok("sync_pull");
    // The other device changes the accent.
    b.change_settings([&](settings::Settings& s) { s.accent = c.command; });
    EXPECT_TRUE(b.ok("sync_push").find("pushed")->boolean);

    const std::string gate = c.command;
    AccountFault hold{c.method, "/auth/vault"};
    hold.gate = gate;
    hold.stall = 25;  // opened below; let go alone only short of the client's time-out
    peer.server.fault(hold);
    auto running = a.start(c.command);
    for (int i = 0; i < 1000 && peer.server.gate_waiting(gate) == 0; ++i)
      std::this_thread::sleep_for(25ms);
    ASSERT_EQ(peer.server.gate_waiting(gate), 1);

    EXPECT_TRUE(a.f.call("list_conversations", R"({"filter":"all"})").ok);
    EXPECT_EQ(peer.server.gate_waiting(gate), 1) << "the list waited for the account server";
    a.change_settings([](settings::Settings& s) { s.theme = "dark"; });
    a.mute(a_bob, true);
    peer.server.open_gate(gate);

    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    const auto reply = running.get();
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto s = a.settings();
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.accent, c.command);
    EXPECT_EQ(s.muted_addresses, std::vector<std::string>{"bob@example.net"});
    EXPECT_TRUE(a.muted(a_bob));

    // The next push carries them; the other device takes them in.
    EXPECT_TRUE(a.ok("sync_push").find("pushed")->boolean);
    const auto shared = vault_settings();
    EXPECT_EQ(shared.theme, "dark");
    EXPECT_EQ(shared.accent, c.command);
    EXPECT_EQ(shared.muted_addresses, std::vector<std::string>{"bob@example.net"});

    a.mute(a_bob, false);
    a.change_settings([](settings::Settings& s) { s.theme = "system"; });
    a.ok("sync_push");
  }
}

}  // namespace
}  // namespace ostrakon
