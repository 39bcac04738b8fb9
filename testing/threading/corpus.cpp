/*
 * Turns the corpus JSON into model objects that a test can file into a store. The loader walks
 * folders and then messages, keeping the order of the file, and hands on the expected results as
 * raw JSON. Required fields are read with at(), which throws when they are missing; optional ones
 * are tested first and otherwise keep their defaults.
 */
#include "testing/threading/corpus.h"

#include "testing/temp_dir.h"

namespace ostrakon::testing {
namespace {

// A missing key gives an empty list. Within an entry the name is optional, but the address must be
// there.
std::vector<Address> addresses(const nlohmann::json& entry, const char* key) {
  std::vector<Address> out;
  if (!entry.contains(key)) return out;
  for (const auto& a : entry.at(key)) {
    Address address;
    if (a.contains("name")) address.name = a.at("name").get<std::string>();
    address.address = a.at("address").get<std::string>();
    out.push_back(std::move(address));
  }
  return out;
}

// Keeps an absent header apart from an empty one: no key gives nullopt, "" gives an empty string.
// A JSON null is neither and throws.
std::optional<std::string> opt_text(const nlohmann::json& entry, const char* key) {
  if (!entry.contains(key)) return std::nullopt;
  return entry.at(key).get<std::string>();
}

}  // namespace

ThreadingCorpus load_threading_corpus() {
  const auto doc = nlohmann::json::parse(read_file(source_dir() / "testing/threading/corpus.json"));
  ThreadingCorpus corpus;
  corpus.account = AccountId("account");
  corpus.self = doc.at("self").get<std::vector<std::string>>();
  for (const auto& f : doc.at("folders")) {
    Folder folder;
    folder.id = FolderId(f.at("id").get<std::string>());
    folder.account_id = corpus.account;
    folder.path = folder.name = folder.id.text();
    folder.special_use = from_text<SpecialUse>(f.at("use").get<std::string>()).value();
    corpus.folders.push_back(folder);
  }
  for (const auto& e : doc.at("messages")) {
    CorpusEntry entry;
    // A reference into entry, so the fields below fill the message in place; entry may be moved
    // away only once they are all set.
    auto& m = entry.message;
    m.id = MessageId(e.at("id").get<std::string>());
    m.account_id = corpus.account;
    m.folder_id = FolderId(e.at("folder").get<std::string>());
    if (e.contains("uid")) m.uid = e.at("uid").get<uint32_t>();
    m.message_id_header = opt_text(e, "message_id");
    m.in_reply_to = opt_text(e, "in_reply_to");
    if (e.contains("references")) m.references = e.at("references").get<std::vector<std::string>>();
    m.subject = opt_text(e, "subject");
    // Derived from the id, so message "m1" has the snippet "snippet m1".
    m.snippet = "snippet " + m.id.text();
    m.from = addresses(e, "from");
    m.to = addresses(e, "to");
    m.cc = addresses(e, "cc");
    if (e.contains("date")) m.date = e.at("date").get<int64_t>();
    for (const auto& flag : e.value("flags", std::vector<std::string>{})) {
      m.flags.push_back(from_text<Flag>(flag).value());
    }
    entry.draft = e.value("draft", false);
    corpus.entries.push_back(std::move(entry));
  }
  corpus.expect = doc.at("expect");
  return corpus;
}

}  // namespace ostrakon::testing
