// Our side of the search comparison with notmuch and mu: one query through
// the command layer's `search` on a store filled by compare_ingest_tool, as
// one process, the way the script runs `notmuch search` and `mu find`.
//
//   compare_search_tool <store file> <query>
//
// Prints the number of hits.
#include <cstdio>
#include <string>

#include "json/strict.h"
#include "store/store.h"
#include "support/command_layer.h"

using namespace ostrakon;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <store file> <query>\n", argv[0]);
    return 2;
  }
  bench::BenchLayer layer(store::Store::open(argv[1]));
  const auto reply = layer.call("search", json::dump(json::Ordered{{"query", argv[2]}}));
  if (!reply.ok) {
    std::fprintf(stderr, "search failed: %s\n", reply.body.c_str());
    return 1;
  }
  const auto parsed = json::parse(reply.body);
  const auto* hits = parsed.find("hits");
  std::printf("%zu\n", hits ? hits->items.size() : 0);
  return 0;
}
