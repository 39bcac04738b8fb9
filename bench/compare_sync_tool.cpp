// Our side of the sync comparison with mbsync (bench/compare_sync.sh), and
// the IMAP server both sides fetch from.
//
//   compare_sync_tool serve <maildir> <folders> <env file>
//     Starts a Dovecot on 127.0.0.1, files the maildir's messages in name
//     order into <folders> mailboxes of equal size (F01, F02, …), writes the
//     connection as shell assignments to <env file> and serves until
//     SIGTERM, SIGINT or the end of stdin.
//
//   compare_sync_tool sync <port> <user> <password> <pin> <store file>
//     Connects once, lists and records the server's folders and runs the
//     initial sync of each into a fresh store, as the first pass of a new
//     account does (without the body prefetch). Prints
//     "messages <n> seconds <s>" on the last line.
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imap/client.h"
#include "store/store.h"
#include "sync/initial.h"
#include "sync/strategy.h"
#include "sync/sync_context.h"
#include "testing/dovecot.h"
#include "testing/store_fixture.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace ostrakon;

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

int serve(const fs::path& maildir, int folders, const fs::path& env_file) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(maildir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  // Caught, not blocked: a blocked mask would pass to the server through
  // fork and exec and it would never stop. Handlers reset at exec.
  std::signal(SIGTERM, on_stop);
  std::signal(SIGINT, on_stop);

  testing::Dovecot server;
  const size_t per_folder =
      (files.size() + static_cast<size_t>(folders) - 1) / static_cast<size_t>(std::max(folders, 1));
  for (int f = 0; f < folders; ++f) {
    const auto name = fmt::format("F{:02d}", f + 1);
    server.create_mailbox(name);
    std::vector<std::string> messages;
    for (size_t i = static_cast<size_t>(f) * per_folder;
         i < std::min(files.size(), static_cast<size_t>(f + 1) * per_folder); ++i) {
      messages.push_back(testing::read_file(files[i]));
    }
    server.deliver_many(name, messages);
  }

  {
    std::ofstream env(env_file.string() + ".partial");
    env << "SYNC_PORT=" << server.tls_port() << "\nSYNC_USER='" << server.user() << "'\nSYNC_PASS='"
        << server.password() << "'\nSYNC_PIN=" << server.self_signed_sha256() << "\nSYNC_CERT='"
        << server.certs().self_signed_cert.string() << "'\nSYNC_CA='"
        << server.certs().ca_cert.string() << "'\n";
  }
  fs::rename(env_file.string() + ".partial", env_file);

  // Serve until told to stop; a closed stdin (the script gone) stops too.
  while (!stop_requested) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 200) > 0) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;
    }
  }
  return 0;
}

int sync_all(uint16_t port, const std::string& user, const std::string& password,
             const std::string& pin, const fs::path& store_file) {
  const auto start = std::chrono::steady_clock::now();
  const AccountId account("A");
  sync::SyncContext engine;
  engine.store = testing::open_store_with_inbox(store_file, "me@example.org");
  engine.self = identity::SelfSet{{"me@example.org"}};
  engine.attachments_dir = store_file.parent_path() / "attachments";

  imap::ImapClient imap;
  imap.host = "127.0.0.1";
  imap.port = port;
  imap.login = user;
  imap.password = password;
  imap.pinned_cert_sha256 = pin;
  const auto capabilities = imap.connect();
  engine.upsert_folders(account, imap.list_folders());
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (const auto& folder : engine.store->list_folders(account)) {
    const auto decision = sync::decide_strategy(std::nullopt, std::nullopt, capabilities);
    sync::initial_sync(engine, imap, account, folder, decision.mode, sync::kInitialWindow, now);
  }
  int64_t messages = 0;
  for (const auto& folder : engine.store->list_folders(account)) {
    messages += engine.store->count_messages_in_folder(account, folder.id);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("messages %lld seconds %.3f\n", static_cast<long long>(messages), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "serve" && argc == 5) return serve(argv[2], std::stoi(argv[3]), argv[4]);
    if (mode == "sync" && argc == 7) {
      return sync_all(static_cast<uint16_t>(std::stoi(argv[2])), argv[3], argv[4], argv[5],
                      argv[6]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compare_sync_tool: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s serve <maildir> <folders> <env file>\n"
               "       %s sync <port> <user> <password> <pin> <store file>\n",
               argv[0], argv[0]);
  return 2;
}
