/*
 * Builds an engine, a command layer and a worker pool into one object and turns the layer's
 * callback reply into a return value. A command is handed over with its parsed arguments, and the
 * calling thread blocks until the callback delivers the reply.
 */
#include "support/command_layer.h"

#include <future>

#include "testing/memory_secret_store.h"

namespace ostrakon::bench {

std::shared_ptr<SecretStore> memory_secrets() {
  return std::make_shared<ostrakon::testing::MemorySecretStore>();
}

BenchLayer::BenchLayer(std::shared_ptr<store::Store> store, std::shared_ptr<SecretStore> secrets)
    : BenchLayer(core::Core::create(std::move(store), std::move(secrets))) {}

BenchLayer::BenchLayer(core::Core core)
    : engine(std::move(core)), layer(commands::CommandContext{engine, pool, nullptr}) {}

commands::CommandReply BenchLayer::call(const std::string& name, const std::string& args_json) {
  // The callback holds this local promise by reference; waiting on the future below keeps it alive
  // until the reply is set.
  std::promise<commands::CommandReply> answer;
  auto done = answer.get_future();
  layer.call(name, json::parse(args_json),
             [&](commands::CommandReply r) { answer.set_value(std::move(r)); });
  return done.get();
}

}  // namespace ostrakon::bench
