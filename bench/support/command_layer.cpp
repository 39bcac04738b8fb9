#include "support/command_layer.h"

#include <future>

#include "testing/memory_secret_store.h"

namespace ostrakon::bench {

Layer::Layer(std::shared_ptr<store::Store> store)
    : engine(core::Core::create(std::move(store),
                                std::make_shared<ostrakon::testing::MemorySecretStore>())),
      layer(commands::CommandContext{engine, pool, nullptr}) {}

Layer::~Layer() = default;

commands::CommandReply Layer::call(const std::string& name, const std::string& args_json) {
  std::promise<commands::CommandReply> answer;
  auto done = answer.get_future();
  layer.call(name, json::parse(args_json),
             [&](commands::CommandReply r) { answer.set_value(std::move(r)); });
  return done.get();
}

}  // namespace ostrakon::bench
