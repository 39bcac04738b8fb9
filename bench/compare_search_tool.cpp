// Our side of the search comparison with notmuch and mu: one query through
// the command layer's `search` on a store filled by compare_ingest_tool, as
// one process, the way the script runs `notmuch search` and `mu find`.
//
//   compare_search_tool <store file> <query>
//
// Prints the number of hits.
//
// A process that answers one search is mostly start-up, so this one carries
// only what a search needs: the engine over the store and the mail read
// commands, run on this thread. The rest of the command table (accounts,
// cloud, attachments) would pull in the image and HTTP libraries, whose
// loading costs more than the search itself.
#include <cstdio>
#include <string>

#include "commands/layer.h"
#include "commands/table.h"
#include "core/core.h"
#include "core/engine.h"
#include "json/strict.h"
#include "runtime/worker_pool.h"
#include "store/store.h"
#include "testing/memory_secret_store.h"

using namespace ostrakon;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <store file> <query>\n", argv[0]);
    return 2;
  }
  try {
    core::Engine engine(core::Core::create(store::Store::open(argv[1]),
                                           std::make_shared<testing::MemorySecretStore>()));
    runtime::WorkerPool pool;
    commands::CommandTable table;
    commands::register_mail_read_commands(table);
    commands::CommandLayer layer(commands::CommandContext{engine, pool, nullptr}, std::move(table));
    const auto reply =
        layer.run("search", json::parse(json::dump(json::Ordered{{"query", argv[2]}})));
    if (!reply.ok) {
      std::fprintf(stderr, "search failed: %s\n", reply.body.c_str());
      return 1;
    }
    const auto parsed = json::parse(reply.body);
    const auto* hits = parsed.find("hits");
    std::printf("%zu\n", hits ? hits->items.size() : 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
