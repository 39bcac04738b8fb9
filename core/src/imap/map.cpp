/*
 * Copies an envelope into a new message in memory, field by field, and sets the fields an envelope
 * cannot supply to the state of a message whose body is not yet downloaded.
 */
#include "imap/map.h"

namespace ostrakon::imap {
namespace {

// Keeps the order and the number of the addresses, duplicates included.
std::vector<Address> to_addresses(const std::vector<FetchedAddress>& list) {
  std::vector<Address> out;
  out.reserve(list.size());
  for (const auto& a : list) out.push_back(Address{a.name, a.email});
  return out;
}

}  // namespace

Message map_envelope(const AccountId& account_id, const FolderId& folder_id,
                     const FetchedEnvelope& envelope) {
  Message m;
  // Each call makes a new id, so mapping one envelope twice gives two messages that share account,
  // folder and UID but not id.
  m.id = MessageId::generate();
  m.account_id = account_id;
  m.folder_id = folder_id;
  m.uid = envelope.uid;
  m.modseq = envelope.modseq;
  m.message_id_header = envelope.message_id;
  // Until a body is downloaded the subject is the best snippet there is.
  m.subject = envelope.subject;
  m.snippet = envelope.subject;
  m.from = to_addresses(envelope.from);
  m.to = to_addresses(envelope.to);
  m.cc = to_addresses(envelope.cc);
  m.reply_to = to_addresses(envelope.reply_to);
  m.date = envelope.date;
  m.internaldate = envelope.internaldate;
  m.size = envelope.size;
  m.flags = envelope.flags;
  m.in_reply_to = envelope.in_reply_to;
  m.references = envelope.references;
  m.has_attachments = envelope.has_attachments;
  m.body_state = BodyState::Headers;
  m.raw_cached = false;
  return m;
}

}  // namespace ostrakon::imap
