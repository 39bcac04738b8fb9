// Records and raw-file helpers shared by the store tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/types.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace ostrakon::store::test {

Account make_account(const std::string& id, int64_t created_at = 1000);
Folder make_folder(const std::string& id, const std::string& account_id, const std::string& path,
                   SpecialUse use = SpecialUse::None);
Message make_message(const std::string& id, const std::string& account_id,
                     const std::string& folder_id, std::optional<uint32_t> uid);

// A connection straight to the file, without Store's pragmas or migrations.
std::unique_ptr<Conn> raw_open(const std::filesystem::path& path);
int64_t sql_int(Conn& conn, const std::string& sql);
std::optional<std::string> sql_text(Conn& conn, const std::string& sql);

// An account with an inbox, ready for messages.
void seed_account(Store& store, const std::string& account_id, const std::string& inbox_id);

// An identity with its conversation (raw rows: messages refer to it).
void seed_conversation(Store& store, const std::string& conversation_id);

// Warnings logged while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> warnings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrakon::store::test
