// Prints the path of the generated store of the given size, generating it
// first (into the build's bench cache) when it is missing. The window
// benchmark starts the window on a copy of it.
//   store_gen_tool [--messages N] [--conversations N] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/store_gen.h"

int main(int argc, char** argv) {
  ostrakon::bench::GenOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "store_gen_tool: %s needs a value\n", arg.c_str());
      return 2;
    }
    const long long value = std::atoll(argv[++i]);
    if (value <= 0) {
      std::fprintf(stderr, "store_gen_tool: %s wants a positive number\n", arg.c_str());
      return 2;
    }
    if (arg == "--messages") {
      options.messages = value;
    } else if (arg == "--conversations") {
      options.conversations = value;
    } else if (arg == "--seed") {
      options.seed = static_cast<uint64_t>(value);
    } else {
      std::fprintf(stderr, "store_gen_tool: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  try {
    std::printf("%s\n", ostrakon::bench::generated_store(options).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_gen_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
