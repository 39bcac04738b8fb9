/*
 * Builds the row for a draft or sent copy from parsed headers, then stores such a row with its
 * body in one transaction. own_copy touches no store, so its result can still be used to build the
 * body before filing. file_own_copy takes the kind again, because it selects the ingest path.
 */
#include "drafts/copies.h"

#include "grouping/ingest.h"
#include "store/messages.h"

namespace ostrakon::drafts {

Message own_copy(OwnCopy kind, const AccountId& account_id, const FolderId& folder_id,
                 const mime::ParsedEnvelope& headers, bool has_attachments, int64_t now) {
  Message m;
  m.id = MessageId::generate();
  m.account_id = account_id;
  m.folder_id = folder_id;
  m.date = headers.date.value_or(now);
  // A draft leaves internaldate unset. For a sent copy with a header date of 1000 and now at 5000,
  // date is 1000 and internaldate 5000.
  if (kind == OwnCopy::Sent) m.internaldate = now;
  m.from = headers.from;
  m.to = headers.to;
  m.cc = headers.cc;
  m.flags = kind == OwnCopy::Draft ? std::vector<Flag>{Flag::Draft, Flag::Seen}
                                   : std::vector<Flag>{Flag::Seen};
  m.references = headers.references;
  m.message_id_header = headers.message_id;
  m.in_reply_to = headers.in_reply_to;
  m.subject = headers.subject;
  m.snippet = headers.subject;
  m.has_attachments = has_attachments;
  m.body_state = BodyState::Full;
  return m;
}

void file_own_copy(store::Store& store, const identity::SelfSet& self, OwnCopy kind,
                   const Message& row, const MessageBody& body, int64_t now) {
  store.transaction([&](store::Conn& conn) {
    if (kind == OwnCopy::Draft) {
      grouping::ingest_draft_locally(store, row, self, now);
    } else {
      grouping::ingest_message(store, row, self, now);
    }
    // The transaction's commit indexes the row once, body and all.
    store::upsert_body(conn, body);
  });
}

}  // namespace ostrakon::drafts
