// Prepares the data folder of a window test before the window starts: runs
// one command (add_account unless another is named) through the window's
// own dispatcher, on the store and keychain the window will open. The
// folders come from the XDG variables, as the window resolves them; the
// secrets go to the Secret Service on DBUS_SESSION_BUS_ADDRESS.
//
//   e2e_seed [command] < args.json
//
// The arguments arrive on stdin so no password shows in a process list.
// The reply's JSON goes to stdout; a failure's text to stderr, exit 1.
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "app/app.h"
#include "commands/dispatcher.h"
#include "commands/layer.h"
#include "core/core.h"
#include "core/engine.h"
#include "linux/paths.h"
#include "runtime/worker_pool.h"
#include "secrets_keyring/keyring_secret_store.h"
#include "store/store.h"

namespace {

int run(const std::string& command, const std::string& args) {
  using namespace ostrakon;
  const auto folders = linux_desktop::resolve_folders();
  linux_desktop::make_private_dirs(folders.data);
  auto store = store::Store::open((folders.data / app::kDatabaseFile).string());
  auto secrets =
      std::make_shared<secrets_keyring::KeyringSecretStore>(secrets_keyring::kKeyringService);
  auto core = core::Core::create(std::move(store), std::move(secrets));
  core.set_attachments_dir(folders.data / app::kAttachmentsDir);
  core::Engine engine(std::move(core));
  commands::CommandReply reply;
  {
    runtime::WorkerPool pool;
    // No application hook: the window starts the account's loop itself when
    // it opens the store.
    commands::CommandLayer layer(commands::CommandContext{engine, pool, nullptr});
    std::promise<commands::CommandReply> answered;
    commands::invoke_handler(layer, command, args,
                             [&](commands::CommandReply r) { answered.set_value(std::move(r)); });
    reply = answered.get_future().get();
  }
  if (!reply.ok) {
    std::cerr << "e2e_seed: " << command << ": " << reply.body << "\n";
    return 1;
  }
  std::cout << reply.body << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "add_account";
  const std::string args{std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>()};
  try {
    return run(command, args);
  } catch (const std::exception& e) {
    std::cerr << "e2e_seed: " << e.what() << "\n";
    return 1;
  }
}
