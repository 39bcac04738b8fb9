/*
 * Puts accounts and messages into a store for tests, and runs raw SQL on its connection. An
 * account is written directly, while a message goes through ingest, which picks and returns its
 * conversation. Messages name account "A" and folder "inbox", so a test prepares those first.
 */
#include "core/tests/core/support/seed.h"

#include "grouping/ingest.h"

namespace ostrakon::core::test {

void add_account(store::Store& store, const std::string& id, const std::string& email,
                 const std::vector<std::string>& aliases, int64_t created_at) {
  Account a;
  a.id = AccountId(id);
  a.email = email;
  a.imap.host = a.smtp.host = "localhost";
  a.secret_ref = "ostrakon://" + id;
  a.self_aliases = aliases;
  a.created_at = a.updated_at = created_at;
  store.upsert_account(a);
}

ConversationId file_message(store::Store& store, const std::string& from,
                            const std::vector<std::string>& to) {
  Message m;
  m.id = MessageId::generate();
  m.account_id = AccountId("A");
  m.folder_id = FolderId("inbox");
  // Built from the generated id, so repeated calls with the same addresses still give distinct
  // messages.
  m.message_id_header = "<" + m.id.text() + "@test>";
  m.from = {Address{std::nullopt, from}};
  for (const auto& t : to) m.to.push_back(Address{std::nullopt, t});
  m.subject = "hello";
  m.date = 1'700'000'000'000;
  auto conversation = grouping::ingest_message(store, m, identity::SelfSet{}, 1'700'000'000'000);
  return *conversation;
}

void exec(store::Store& store, const std::string& sql) {
  store.with_conn([&](store::Conn& c) { c.exec_batch(sql); });
}

int64_t sql_int(store::Store& store, const std::string& sql) {
  return store.with_conn([&](store::Conn& c) {
    // Takes the first row as given, so the query has to return one, as COUNT(*) does.
    return *c.query_one(sql, [](const store::Row& r) { return r.i64_at(0); });
  });
}

}  // namespace ostrakon::core::test
