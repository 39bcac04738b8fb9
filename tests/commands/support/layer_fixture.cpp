/*
 * Builds an engine, worker pool and command layer over one store file, and turns the layer's
 * callback answers into a blocking call. The constructor and reopen() both open the store and then
 * go through start(), which needs the store and the secrets in place. Teardown begins with the
 * pool, whose jobs use the other parts.
 */
#include "tests/commands/support/layer_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "testing/store_fixture.h"

namespace ostrakon::commands::test {

LayerFixture::LayerFixture(CommandTable table, std::shared_ptr<SecretStore> secrets_)
    : secrets(std::move(secrets_)), table_(std::move(table)) {
  store = ostrakon::testing::open_store_with_inbox(dir / "ostrakon.sqlite3", "me@example.com");
  if (!secrets) secrets = std::make_shared<ostrakon::testing::MemorySecretStore>();
  start();
}

void LayerFixture::start() {
  engine = std::make_unique<core::Engine>(core::Core::create(store, secrets));
  engine->lock()->set_attachments_dir(dir / "attachments");
  pool = std::make_unique<runtime::WorkerPool>();
  layer = std::make_unique<CommandLayer>(CommandContext{*engine, *pool, nullptr}, table_);
}

void LayerFixture::reopen() {
  pool.reset();
  layer.reset();
  engine.reset();
  // Drops only the fixture's reference: a test that still holds the store keeps the old one open.
  store.reset();
  store = store::Store::open((dir / "ostrakon.sqlite3").string());
  start();
  engine->lock()->refresh_self_set();
}

LayerFixture::~LayerFixture() { pool.reset(); }

CommandReply LayerFixture::call(const std::string& name, const std::string& args_json) {
  // Shared with the callback, so a late answer after the timeout still finds a live promise.
  auto answer = std::make_shared<std::promise<CommandReply>>();
  auto future = answer->get_future();
  layer->call(name, json::parse(args_json), [answer](CommandReply r) { answer->set_value(r); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << name << ": no answer";
    return CommandReply::error("no answer");
  }
  return future.get();
}

}  // namespace ostrakon::commands::test
