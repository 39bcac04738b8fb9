// The settings vault commands on a real store file, against one in-memory
// account server vault whose versions increase, decrease or jump at random:
// the device may only ever compare them for equality.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/crypto.h"
#include "cloud/vault.h"
#include "settings/settings.h"
#include "testing/fake_vault.h"
#include "testing/log_capture.h"
#include "testing/memory_secret_store.h"
#include "tests/commands/support/layer_fixture.h"
#include "text/base64.h"

namespace ostrakon::commands {
namespace {

using ostrakon::testing::FakeVaultTransport;
using Versions = FakeVaultTransport::Versions;
using Op = FakeVaultTransport::Op;

// The key the devices of these tests share, unless a test passes another one.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";
// As long as kKey but different, so a vault written under it fails at decryption and not because
// of the key's form.
const std::string kOtherKey = "ffffffffffffffffffffffffffffffff";

// Two lowercase digits per byte, high half first: 'A' is 0x41 and gives "41". Reading the bytes as
// unsigned char keeps the index from going negative for values above 127.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// The answers' wire forms, spelled out.
std::string result_json(int64_t version, bool pushed, bool applied) {
  return "{\"version\":" + std::to_string(version) + ",\"pushed\":" + boolean(pushed) +
         ",\"appliedRemote\":" + boolean(applied) + ",\"skippedReason\":null}";
}
std::string probe_json(bool exists, bool differs, int64_t version) {
  return std::string("{\"remoteExists\":") + boolean(exists) + ",\"differs\":" + boolean(differs) +
         ",\"remoteVersion\":" + std::to_string(version) + "}";
}

// One device: an engine on its own store file, linked to the shared vault.
struct Device {
  explicit Device(std::shared_ptr<FakeVaultTransport> server, const std::string& key = kKey)
      : vault(std::move(server)) {
    // Held until the constructor body ends, so the engine is free again when the first command is
    // called.
    auto engine = f.engine->lock();
    engine->set_sync_url("https://accounts.example");
    engine->secrets()->set("sync/email", "me@example.com");
    engine->secrets()->set("sync/enc_key", text::base64_encode(key));
    engine->account_service()->set_vault_transport(vault);
  }

  CommandReply call(const std::string& name) { return f.call(name); }
  settings::Settings settings() { return f.store->get_settings(); }
  // Reads the record, edits it and writes it back through the store, without the update_settings
  // command. Fields the edit does not touch keep their values, whereas the command would reset the
  // ones left out.
  void set(const std::function<void(settings::Settings&)>& edit) {
    auto s = f.store->get_settings();
    edit(s);
    f.store->update_settings(s);
  }
  // The vault version of the last exchange; 0 on a new device and after the sync state is
  // forgotten.
  int64_t remembered() { return f.store->get_vault_version(); }
  // The JSON text of the shared settings as they stood in the vault at the last exchange. A merge
  // needs it to tell which side changed a field; it is absent until an exchange has stored one.
  std::optional<std::string> base() { return f.store->get_vault_base(); }

  commands::test::LayerFixture f;
  std::shared_ptr<FakeVaultTransport> vault;
};

// Writes the vault as another device of the account would.
int64_t other_device_writes(FakeVaultTransport& vault, const std::string& plaintext,
                            const std::string& key = kKey) {
  // Encrypts under a fresh nonce and stores the two parts directly on the fake server. This does
  // not count among its calls(), so tests can count the requests of the device alone.
  auto pieces = cloud::split_blob(
      cloud::crypto::encrypt_vault(key, plaintext, cloud::crypto::generate_nonce()));
  return vault.store(pieces.ciphertext, pieces.nonce);
}
// Strips the local settings first, as a device's own push does. Tests that want local settings in
// the vault pass JSON text to the other overload.
int64_t other_device_writes(FakeVaultTransport& vault, const settings::Settings& s) {
  return other_device_writes(vault, settings::to_json_text(cloud::strip_local(s)));
}

settings::Settings vault_settings(FakeVaultTransport& vault) {
  auto resp = vault.vault();
  EXPECT_TRUE(resp);
  // Answers the defaults when there is no vault, so a failed expectation does not turn into a null
  // access. The key is always kKey; a vault under another key cannot be read here.
  if (!resp) return {};
  return settings::from_json_text(cloud::open_blob(kKey, *resp).view());
}

// Empties the receiver while counting, so a second call counts only events that came later. Events
// of other kinds are taken out too, but not counted.
size_t settings_events(event::Receiver& rx) {
  size_t n = 0;
  while (auto e = rx.try_recv()) {
    if (auto* ev = std::get_if<event::CoreEvent>(&*e);
        ev && std::holds_alternative<event::SettingsChanged>(*ev))
      ++n;
  }
  return n;
}

// Every other field keeps its default, so a merge with this record can also bring a default back
// over a local value.
settings::Settings with_theme(const char* theme) {
  settings::Settings s;
  s.theme = theme;
  return s;
}

// Each test runs once per version rule. Tests with several cases make their own server inside the
// loop when one case's vault or call list would disturb the next.
class SyncCommands : public ::testing::TestWithParam<Versions> {
 protected:
  std::shared_ptr<FakeVaultTransport> server = std::make_shared<FakeVaultTransport>(GetParam(), 11);
};

TEST_P(SyncCommands, SkipWithoutAddressOrSessionAndSendNothing) {
  struct Case {
    const char* name;
    bool url;
    bool email;
    bool email_unreadable;
    const char* reason;
  };
  const Case cases[] = {
      {"no address", false, true, false, "not_configured"},
      {"no session", true, false, false, "not_linked"},
      {"unreadable session", true, true, true, "not_linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d(server);
    auto engine = d.f.engine->lock();
    // The device starts fully linked, and each case takes away one part of that.
    if (!c.url) engine->set_sync_url(std::nullopt);
    if (!c.email) engine->secrets()->remove("sync/email");
    // A read of the address that fails must be answered like an address that is missing, not as an
    // error.
    if (c.email_unreadable)
      std::dynamic_pointer_cast<ostrakon::testing::MemorySecretStore>(engine->secrets())
          ->fail_key("sync/email");
    // Gives the engine up before the commands are called, since the guard would otherwise live
    // until the end of the loop body.
    engine.release();
    const std::string skipped =
        std::string(R"({"version":0,"pushed":false,"appliedRemote":false,"skippedReason":")") +
        c.reason + "\"}";
    for (const char* name : {"sync_pull", "sync_push", "sync_push_overwrite"}) {
      EXPECT_EQ(d.call(name), CommandReply::value(skipped)) << name;
    }
    // The probe's answer has no field for a reason, so it looks the same as for an account without
    // a vault.
    EXPECT_EQ(d.call("sync_probe"),
              CommandReply::value(R"({"remoteExists":false,"differs":false,"remoteVersion":0})"));
    // The server is shared by the cases, so this covers all requests up to the current one.
    EXPECT_TRUE(server->calls().empty());
    EXPECT_FALSE(d.base());
  }
}

// The pull's states: what it answers, and whether it merged, wrote and told
// the interface.
TEST_P(SyncCommands, PullTakesOverOnlyAVaultOfAnotherVersion) {
  struct Case {
    const char* name;
    // Prepares the device and the server; returns the version the pull must
    // answer.
    std::function<int64_t(Device&)> setup;
    bool applied;
    const char* theme_after;
    bool base_moves;
  };
  const Case cases[] = {
      {"nothing remembered, no vault", [](Device&) { return int64_t{0}; }, false, "system", false},
      {"remembered 7, no vault",
       [](Device& d) {
         d.f.store->set_vault_version(7);
         return int64_t{7};
       },
       false, "system", false},
      {"vault at the remembered version is not even read",
       [](Device& d) {
         // This text would fail to parse, so a successful answer shows that the pull stopped at
         // the equal version.
         auto v = other_device_writes(*d.vault, "not settings at all");
         d.f.store->set_vault_version(v);
         return v;
       },
       false, "system", false},
      {"newer vault equal outside the local settings",
       [](Device& d) {
         // Only local settings differ from the defaults here, and they are written unstripped. The
         // pull must ignore them and answer that nothing was applied, yet still record the new
         // base and version.
         settings::Settings remote;
         remote.notify_accounts = {"X"};
         remote.encrypt_local_db = true;
         return other_device_writes(*d.vault, settings::to_json_text(remote));
       },
       false, "system", true},
      {"newer vault with another theme",
       [](Device& d) { return other_device_writes(*d.vault, with_theme("dark")); }, true, "dark",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeVaultTransport>(GetParam(), 3);
    Device d(fresh);
    // A local setting that has to survive each of the pulls, including the one whose vault lists
    // "X".
    d.set([](settings::Settings& s) { s.notify_accounts = {"A"}; });
    const auto version = c.setup(d);
    // Taken after the setup, so that a difference can only come from the pull.
    const auto base_before = d.base();
    auto rx = d.f.engine->lock()->events().subscribe();

    EXPECT_EQ(d.call("sync_pull"), CommandReply::value(result_json(version, false, c.applied)));
    EXPECT_EQ(d.settings().theme, c.theme_after);
    EXPECT_EQ(d.settings().notify_accounts, std::vector<std::string>{"A"});
    EXPECT_EQ(d.remembered(), version);
    EXPECT_EQ(d.base() != base_before, c.base_moves);
    EXPECT_EQ(settings_events(rx), c.applied ? 1u : 0u);
    // A pull never writes the vault.
    for (const auto& call : fresh->calls()) EXPECT_EQ(call.op, Op::Get);
  }
}

TEST_P(SyncCommands, PullOfJunkAtANewVersionFailsAndWritesNothing) {
  Device d(server);
  d.f.store->set_vault_version(5);
  // Decrypts properly and is valid JSON, but an array is not a settings record: the failure comes
  // from the parsing step.
  other_device_writes(*server, "[1,2,3]");
  const auto reply = d.call("sync_pull");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.rfind("serialization error: ", 0), 0u) << reply.body;
  // Had the new version been remembered, the next pull would take this vault as already seen and
  // pass over it.
  EXPECT_EQ(d.remembered(), 5);
  EXPECT_FALSE(d.base());
}

// What a pull or a push leaves in the store is written in one commit: the
// settings, the base they were merged against and the version stand or fall
// together.
TEST_P(SyncCommands, MergedSettingsBaseAndVersionCommitTogether) {
  struct Case {
    const char* name;
    const char* command;
    std::function<void(Device&)> setup;
  };
  const Case cases[] = {
      {"pull of another device's theme and mutes", "sync_pull",
       [](Device& d) {
         settings::Settings remote = with_theme("dark");
         remote.muted_addresses = {"noisy@example.org"};
         other_device_writes(*d.vault, remote);
       }},
      {"push in step", "sync_push", [](Device& d) { d.set([](auto& s) { s.theme = "light"; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d(std::make_shared<FakeVaultTransport>(GetParam(), 5));
    c.setup(d);
    const auto version_before = d.remembered();
    // Counts commits through SQLite's commit hook, installed after the setup so that the setup's
    // own writes stay out. The hook returns 0 to let the commit go through; any other value would
    // turn it into a rollback.
    int commits = 0;
    d.f.store->with_conn([&](store::Conn& conn) {
      sqlite3_commit_hook(
          conn.handle(),
          [](void* n) {
            ++*static_cast<int*>(n);
            return 0;
          },
          &commits);
    });
    const auto reply = d.call(c.command);
    // The hook holds a pointer to the local counter, so it is removed before the assertion below
    // can leave the scope.
    d.f.store->with_conn(
        [](store::Conn& conn) { sqlite3_commit_hook(conn.handle(), nullptr, nullptr); });
    ASSERT_TRUE(reply.ok) << reply.body;
    // Shows that the counted commit really carried an exchange; a command that wrote nothing would
    // leave the version where it was.
    EXPECT_NE(d.remembered(), version_before);
    EXPECT_EQ(commits, 1);
  }
}

TEST_P(SyncCommands, PushInStepStoresTheSharedSettings) {
  Device d(server);
  // One shared setting and two local ones: the vault may receive only the theme.
  d.set([](settings::Settings& s) {
    s.theme = "light";
    s.notify_accounts = {"A"};
    s.encrypt_local_db = true;
  });
  const auto reply = d.call("sync_push");
  const auto version = server->vault()->version;
  EXPECT_EQ(reply, CommandReply::value(result_json(version, true, false)));
  const auto expected = cloud::strip_local(d.settings());
  EXPECT_EQ(vault_settings(*server), expected);
  // The base is the very text of the shared settings just written, so the next merge measures
  // changes from this push.
  EXPECT_EQ(d.base(), settings::to_json_text(expected));
  EXPECT_EQ(d.remembered(), version);
  // A push writes without reading the vault first; a mismatch would show up as a conflict.
  ASSERT_EQ(server->calls().size(), 1u);
  // Nothing was remembered, and 0 tells the server that no vault is expected to exist.
  EXPECT_EQ(server->calls()[0].expected_version, 0);
}

// Another device wrote since our last exchange: one conflict, a merge that
// keeps both devices' changes, and a second write naming the conflict's
// version; a second conflict in a row gives up but keeps the merge, and so
// does a failing second write.
TEST_P(SyncCommands, PushAfterAnotherDeviceWroteMergesAndWritesOnceMore) {
  // How the second write, the one after the merge, ends.
  enum class Second { Saved, Conflict, Fails };
  for (auto second : {Second::Saved, Second::Conflict, Second::Fails}) {
    SCOPED_TRACE(static_cast<int>(second));
    auto fresh = std::make_shared<FakeVaultTransport>(GetParam(), 5);
    Device d(fresh);
    // Gives the device a base and a version to start from. The fields changed after this point are
    // what the merge has to combine.
    ASSERT_TRUE(d.call("sync_push").ok);
    const auto ours = d.remembered();
    const auto theirs = other_device_writes(*fresh, with_theme("dark"));
    // The other device changed the theme and this one the delay. The edits do not overlap, so the
    // merged record must hold both.
    d.set([](settings::Settings& s) { s.send_delay_secs = 30; });
    if (second != Second::Saved) {
      // The hooks are nested to reach the second write: the outer one runs before the first, which
      // conflicts anyway, and only arms the inner one. That one runs before the retry and either
      // replaces the vault, making the version the retry names stale, or makes the retry fail on
      // the network.
      fresh->before_next_put([second](FakeVaultTransport& first) {
        first.before_next_put([second](FakeVaultTransport& again) {
          if (second == Second::Conflict) {
            other_device_writes(again, with_theme("light"));
          } else {
            again.fail_next(Op::Put, CloudError::network("connection reset"));
          }
        });
      });
    }
    auto rx = d.f.engine->lock()->events().subscribe();

    const auto reply = d.call("sync_push");

    const auto calls = fresh->calls();
    // The push that set the base, the refused write and the retry. There is no read in between, so
    // the copy that was merged came with the conflict itself.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].expected_version, ours);
    EXPECT_EQ(calls[2].expected_version, theirs);
    // The merge of the first conflict stays applied in every case.
    EXPECT_EQ(d.settings().theme, "dark");
    EXPECT_EQ(d.settings().send_delay_secs, 30);
    // One event even when two conflicts occur: the copy met by the second conflict is not merged.
    EXPECT_EQ(settings_events(rx), 1u);
    switch (second) {
      case Second::Saved: {
        const auto mine = fresh->vault()->version;
        EXPECT_EQ(reply, CommandReply::value(result_json(mine, true, true)));
        EXPECT_EQ(vault_settings(*fresh).send_delay_secs, 30);
        EXPECT_EQ(vault_settings(*fresh).theme, "dark");
        EXPECT_EQ(d.remembered(), mine);
        EXPECT_EQ(d.base(), settings::to_json_text(cloud::strip_local(d.settings())));
        break;
      }
      case Second::Conflict:
        EXPECT_EQ(reply, CommandReply::value(result_json(theirs, false, true)));
        // Not the version of the "light" vault, which has not been merged. The next sync therefore
        // still sees a difference and takes that vault in.
        EXPECT_EQ(d.remembered(), theirs);
        EXPECT_EQ(vault_settings(*fresh).theme, "light");
        break;
      case Second::Fails:
        EXPECT_EQ(reply, CommandReply::error("account: сеть: connection reset"));
        EXPECT_EQ(d.remembered(), theirs);
        // The base is the other device's copy, not the merged record, which never reached the
        // server. The delay of 30 still differs from this base and so still counts as a change to
        // send.
        EXPECT_EQ(d.base(), settings::to_json_text(with_theme("dark")));
        break;
    }
  }
}

TEST_P(SyncCommands, PushWithoutSubscriptionChangesNothingLocal) {
  Device d(server);
  const auto theirs = other_device_writes(*server, with_theme("dark"));
  // Puts the device in step with the vault without a pull, so the push is not stopped by a
  // conflict and the base stays absent.
  d.f.store->set_vault_version(theirs);
  d.set([](settings::Settings& s) { s.accent = "teal"; });
  server->set_subscription_required(true);
  EXPECT_EQ(d.call("sync_push"), CommandReply::error("account: нужна активная подписка"));
  EXPECT_EQ(d.settings().accent, "teal");
  EXPECT_EQ(d.remembered(), theirs);
  EXPECT_FALSE(d.base());
  EXPECT_EQ(vault_settings(*server).theme, "dark");
}

TEST_P(SyncCommands, ProbeComparesOnlyTheSharedSettingsAndWritesNothing) {
  struct Case {
    const char* name;
    std::optional<settings::Settings> remote;
    bool differs;
  };
  // Differs from the defaults only in settings that belong to one device, which the probe has to
  // leave out of its comparison.
  settings::Settings local_only;
  local_only.notify_accounts = {"B"};
  local_only.encrypt_local_db = true;
  const Case cases[] = {
      {"no vault", std::nullopt, false},
      {"only local settings differ", local_only, false},
      {"another theme", with_theme("dark"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeVaultTransport>(GetParam(), 9);
    Device d(fresh);
    int64_t version = 0;
    // Passed as text on purpose: the overload for Settings would strip the local fields, and the
    // second case would then compare equal records.
    if (c.remote) version = other_device_writes(*fresh, settings::to_json_text(*c.remote));
    EXPECT_EQ(d.call("sync_probe"),
              CommandReply::value(probe_json(c.remote.has_value(), c.differs, version)));
    EXPECT_EQ(d.settings(), settings::Settings{});
    // A probe that remembered the version would make the next pull skip a vault whose settings
    // were never applied.
    EXPECT_EQ(d.remembered(), 0);
    EXPECT_FALSE(d.base());
  }
}

TEST_P(SyncCommands, OverwriteReplacesOnlyAVaultItCouldRead) {
  struct Case {
    const char* name;
    // Returns the version the write must expect.
    std::function<int64_t(FakeVaultTransport&)> setup;
    const char* error;  // null when the write succeeds
  };
  const Case cases[] = {
      {"no vault", [](FakeVaultTransport&) { return int64_t{0}; }, nullptr},
      {"a vault of ours",
       [](FakeVaultTransport& v) { return other_device_writes(v, with_theme("dark")); }, nullptr},
      {"a vault under another key",
       [](FakeVaultTransport& v) {
         // The version is not needed: this case ends in an error before the expected version is
         // compared.
         other_device_writes(v, settings::to_json_text(with_theme("dark")), kOtherKey);
         return int64_t{0};
       },
       "account: сбой расшифровки (неверный ключ или повреждённые данные)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeVaultTransport>(GetParam(), 13);
    Device d(fresh);
    d.set([](settings::Settings& s) { s.density = "compact"; });
    const auto expected = c.setup(*fresh);
    const auto reply = d.call("sync_push_overwrite");
    const auto calls = fresh->calls();
    if (c.error) {
      EXPECT_EQ(reply, CommandReply::error(c.error));
      // The read is the only request: a vault that cannot be decrypted stops the overwrite before
      // its write.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].op, Op::Get);
      EXPECT_EQ(d.remembered(), 0);
      continue;
    }
    ASSERT_EQ(calls.size(), 2u);
    // The write names the version found by the read just before it. The device's remembered
    // version would be 0 in every case.
    EXPECT_EQ(calls[1].expected_version, expected);
    const auto mine = fresh->vault()->version;
    EXPECT_EQ(reply, CommandReply::value(result_json(mine, true, false)));
    EXPECT_EQ(vault_settings(*fresh).density, "compact");
    // The other device's dark theme is gone: the whole record was replaced and nothing was merged.
    EXPECT_EQ(vault_settings(*fresh).theme, "system");
    EXPECT_EQ(d.remembered(), mine);
  }
}

// Another device writes between the overwrite's read and its write: its copy
// is taken in as a pull would, and not written over.
TEST_P(SyncCommands, OverwriteThatMeetsAConflictMergesInstead) {
  Device d(server);
  other_device_writes(*server, with_theme("dark"));
  int64_t theirs = 0;
  // Runs after the overwrite has read the dark vault and before its write, so the version the
  // write names is already stale. `theirs` has its value only once the command has returned.
  server->before_next_put(
      [&](FakeVaultTransport& v) { theirs = other_device_writes(v, with_theme("light")); });
  const auto reply = d.call("sync_push_overwrite");
  // Unlike sync_push, the overwrite does not write again after the merge, so it answers that it
  // applied a remote copy and pushed nothing.
  EXPECT_EQ(reply, CommandReply::value(result_json(theirs, false, true)));
  EXPECT_EQ(d.settings().theme, "light");
  EXPECT_EQ(d.remembered(), theirs);
  EXPECT_EQ(vault_settings(*server).theme, "light");
}

TEST_P(SyncCommands, AfterForgettingTheServerCopyWinsAndAPushExpectsZero) {
  Device d(server);
  d.set([](settings::Settings& s) { s.accent = "rust"; });
  ASSERT_TRUE(d.call("sync_push").ok);
  d.f.engine->lock()->forget_sync_state();
  EXPECT_FALSE(d.base());
  EXPECT_EQ(d.remembered(), 0);

  // Without a base even our own earlier change loses to the server's copy.
  auto v = other_device_writes(*server, with_theme("dark"));
  d.set([](settings::Settings& s) { s.accent = "teal"; });
  EXPECT_EQ(d.call("sync_pull"), CommandReply::value(result_json(v, false, true)));
  // The default accent, which the other device's record carries. With no base, "teal" cannot be
  // recognised as a local edit, so the remote value is taken.
  EXPECT_EQ(d.settings().accent, "indigo");
  EXPECT_EQ(d.settings().theme, "dark");

  d.f.engine->lock()->forget_sync_state();
  // The push has to fail, but its request still reaches the server's call list, where the version
  // it expected can be read.
  server->set_subscription_required(true);
  EXPECT_FALSE(d.call("sync_push").ok);
  EXPECT_EQ(server->calls().back().expected_version, 0);
}

// Two devices edit different settings at the same time and each syncs; in
// the end both hold both edits and each keeps its own local settings.
TEST_P(SyncCommands, TwoDevicesOnOneVaultConverge) {
  Device a(server);
  Device b(server);
  // Changes only a local setting, so the pull below has nothing of this device's own to merge.
  a.set([](settings::Settings& s) {
    s.theme = "dark";
    s.notify_accounts = {"A1"};
  });
  b.set([](settings::Settings& s) { s.encrypt_local_db = true; });
  ASSERT_TRUE(a.call("sync_push").ok);
  ASSERT_TRUE(b.call("sync_pull").ok);
  EXPECT_EQ(b.settings().theme, "dark");
  EXPECT_TRUE(b.settings().notify_accounts.empty());

  // Both devices now share a base, and from here they edit different fields.
  a.set([](settings::Settings& s) { s.accent = "green"; });
  b.set([](settings::Settings& s) {
    s.send_delay_secs = 10;
    s.muted_addresses = {"spam@example.net"};
  });
  // The order matters: this push makes b's version stale, so b merges and writes a record with
  // both edits. The pull by a then fetches it, while b's own pull finds its own write and changes
  // nothing.
  ASSERT_TRUE(a.call("sync_push").ok);
  ASSERT_TRUE(b.call("sync_push").ok);  // meets a's write, merges, writes again
  ASSERT_TRUE(a.call("sync_pull").ok);
  ASSERT_TRUE(b.call("sync_pull").ok);

  EXPECT_EQ(cloud::strip_local(a.settings()), cloud::strip_local(b.settings()));
  EXPECT_EQ(a.settings().accent, "green");
  EXPECT_EQ(a.settings().send_delay_secs, 10);
  EXPECT_EQ(a.settings().muted_addresses, std::vector<std::string>{"spam@example.net"});
  EXPECT_EQ(a.settings().notify_accounts, std::vector<std::string>{"A1"});
  EXPECT_FALSE(a.settings().encrypt_local_db);
  EXPECT_TRUE(b.settings().encrypt_local_db);
  EXPECT_EQ(vault_settings(*server), cloud::strip_local(a.settings()));
  // Both ended on the same write, so the next push from either device would start in step with the
  // vault.
  EXPECT_EQ(a.remembered(), b.remembered());
}

// Neither the logs nor any answer carry the data key or the session's
// tokens, in any spelling, on the good paths and the failing ones.
TEST_P(SyncCommands, NoSecretReachesALogOrAnAnswer) {
  // Created before the first device, so that messages from its setup are captured too, and
  // destroyed after the last one.
  ostrakon::testing::LogCapture log;
  Device d(server);
  auto engine = d.f.engine->lock();
  engine->secrets()->set("sync/access", "access-token-3f9a");
  engine->secrets()->set("sync/refresh", "refresh-token-77c1");
  engine.release();

  std::vector<std::string> answers;
  // Keeps the body whether the command succeeded or not, since error texts are searched as well.
  auto run = [&](const char* name) { answers.push_back(d.call(name).body); };
  other_device_writes(*server, with_theme("dark"));
  run("sync_probe");
  run("sync_pull");
  d.f.store->update_settings(settings::Settings{});
  d.set([](settings::Settings& s) { s.muted_addresses = {"a@example.com"}; });
  run("sync_push");
  server->set_subscription_required(true);
  run("sync_push");
  server->set_subscription_required(false);
  // Cut off after the colon: it decrypts, then fails to parse, which could tempt an error message
  // to quote the text.
  other_device_writes(*server, "{\"theme\":", kKey);
  run("sync_pull");
  // A key of 31 characters, one fewer than kKey, to reach the path where the stored key itself
  // does not fit.
  Device short_key(server, kKey.substr(1));
  answers.push_back(short_key.call("sync_probe").body);
  // A key of the right length that does not open this vault, for the decryption failure.
  Device other_key(server, kOtherKey);
  answers.push_back(other_key.call("sync_pull").body);

  // The key is looked for as raw text, in lowercase hex and in the base64 form the secret store
  // holds.
  const std::string secrets[] = {kKey, hex(kKey), text::base64_encode(kKey), "access-token-3f9a",
                                 "refresh-token-77c1"};
  for (const auto& s : secrets) {
    for (const auto& r : log.records())
      EXPECT_EQ(r.message.find(s), std::string::npos) << r.message;
    for (const auto& a : answers) EXPECT_EQ(a.find(s), std::string::npos) << a;
  }
}

// Code that took a larger version for a newer one could pass with increasing versions, but not
// with decreasing or random ones.
INSTANTIATE_TEST_SUITE_P(Versions, SyncCommands,
                         ::testing::Values(Versions::Increasing, Versions::Decreasing,
                                           Versions::Random));

}  // namespace
}  // namespace ostrakon::commands
