// The threading corpus (testing/threading/corpus.json): mail of one account
// filed in a fixed order, and the conversations, threads and aggregates the
// store must hold afterwards.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "model/types.h"

namespace ostrakon::testing {

struct CorpusEntry {
  Message message;
  // A saved draft, filed with ingest_draft_locally.
  bool draft = false;
};

struct ThreadingCorpus {
  AccountId account;
  std::vector<std::string> self;
  std::vector<Folder> folders;
  std::vector<CorpusEntry> entries;
  nlohmann::json expect;
};

ThreadingCorpus load_threading_corpus();

}  // namespace ostrakon::testing
