/*
 * Turns the payload structs of the action queue into JSON text and back. Writers fill a
 * json::Ordered object key by key and dump it. Readers parse the text, then wrap the value in a
 * json::Record that is given the type's name and its field names, and pull each field out through
 * a converter. The MsgRef pair serves both ActionTarget and SendPayload. Most readers go through
 * read_text, which turns json::Error into CoreError; ActionTarget::from_json and
 * names_copied_originals swallow it instead.
 */
#include "model/action.h"

#include "error/core_error.h"

namespace ostrakon {
namespace {

// An absent value becomes an explicit null, so the key is written either way.
json::Ordered optional_text(const std::optional<std::string>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

template <typename Tag>
json::Ordered optional_id(const std::optional<Id<Tag>>& v) {
  return v ? json::Ordered(v->text()) : json::Ordered(nullptr);
}

// Shared by the lenient from_json and the strict read, so both accept the same shape and differ
// only in what they do with a json::Error.
ActionTarget target_from_value(const json::Value& v) {
  json::Record r(v, "ActionTarget", {"refs"});
  return ActionTarget{json::as_list(r.required("refs"), msg_ref_from_json)};
}

// Runs a strict reader over a text and turns its fault into the engine's
// serialization error.
template <typename F>
auto read_text(std::string_view text, F&& read) {
  // The reader runs inside the try along with the parse, so a missing field or a wrong type is
  // translated just like malformed JSON.
  try {
    return read(json::parse(text));
  } catch (const json::Error& e) {
    throw CoreError::serialization(e.what());
  }
}

}  // namespace

json::Ordered to_json(const MsgRef& ref) {
  json::Ordered j = json::Ordered::object();
  j["message_id"] = ref.message_id.text();
  j["folder_id"] = ref.folder_id.text();
  j["path"] = ref.path;
  // An absent uid is written as null while an absent uidvalidity leaves no key, so a ref with
  // neither ends in "uid":null.
  j["uid"] = ref.uid ? json::Ordered(*ref.uid) : json::Ordered(nullptr);
  if (ref.uidvalidity) j["uidvalidity"] = *ref.uidvalidity;
  return j;
}

MsgRef msg_ref_from_json(const json::Value& v) {
  // The 4 lets the array form stop before uidvalidity: ["m1","f1","INBOX",7] is a full ref without
  // one.
  json::Record r(v, "MsgRef", {"message_id", "folder_id", "path", "uid", "uidvalidity"}, 4);
  MsgRef ref;
  ref.message_id = MessageId(json::as_string(r.required("message_id")));
  ref.folder_id = FolderId(json::as_string(r.required("folder_id")));
  ref.path = json::as_string(r.required("path"));
  ref.uid = r.optional("uid", json::as_u32);
  ref.uidvalidity = r.optional("uidvalidity", json::as_u32);
  return ref;
}

std::string ActionTarget::to_json() const {
  try {
    json::Ordered list = json::Ordered::array();
    // Qualified because the member to_json hides the free function of the same name here.
    for (const auto& ref : refs) list.push_back(ostrakon::to_json(ref));
    json::Ordered j = json::Ordered::object();
    j["refs"] = std::move(list);
    return json::dump(j);
  } catch (const std::exception&) {
    // This text has no "refs", so from_json gives an empty target for it while read throws.
    return "{}";
  }
}

ActionTarget ActionTarget::from_json(std::string_view text) {
  try {
    return target_from_value(json::parse(text));
  } catch (const json::Error&) {
    return {};
  }
}

ActionTarget ActionTarget::read(std::string_view text) {
  return read_text(text, target_from_value);
}

// Refs (f1, INBOX, 7), (f1, INBOX, no UID), (f1, INBOX, 9) and (f2, Archive, 3) give {f1, INBOX} →
// 7, 9 and {f2, Archive} → 3. A folder whose refs all lack a UID gets no entry. Folders come out
// in key order, not ref order.
std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> ActionTarget::by_folder()
    const {
  std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> out;
  for (const auto& ref : refs) {
    if (!ref.uid) continue;
    out[{ref.folder_id.text(), ref.path}].push_back(*ref.uid);
  }
  return out;
}

std::string MovePayload::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["dest_folder_id"] = dest_folder_id.text();
  j["dest_path"] = dest_path;
  if (superseded_copy) j["superseded_copy"] = true;
  return json::dump(j);
}

MovePayload MovePayload::from_json(std::string_view text) {
  return read_text(text, [](const json::Value& v) {
    json::Record r(v, "MovePayload", {"dest_folder_id", "dest_path", "superseded_copy"}, 2);
    // A missing superseded_copy reads as false, which matches to_json leaving it out when false.
    return MovePayload{FolderId(json::as_string(r.required("dest_folder_id"))),
                       json::as_string(r.required("dest_path")),
                       r.optional("superseded_copy", json::as_bool).value_or(false)};
  });
}

std::string ExpungePayload::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["folder_id"] = folder_id.text();
  j["path"] = path;
  j["uidvalidity"] = uidvalidity;
  j["uidnext"] = uidnext;
  return json::dump(j);
}

std::optional<ExpungePayload> ExpungePayload::from_json(std::string_view text) {
  return read_text(text, [](const json::Value& v) -> std::optional<ExpungePayload> {
    // Tested before the Record, whose required fields an empty object would fail. The
    // copied-originals payload is not empty and lacks these fields, so it throws below; a caller
    // has to ask names_copied_originals first.
    if (v.type == json::Value::Type::Object && v.members.empty()) return std::nullopt;
    json::Record r(v, "ExpungePayload", {"folder_id", "path", "uidvalidity", "uidnext"});
    return ExpungePayload{
        FolderId(json::as_string(r.required("folder_id"))), json::as_string(r.required("path")),
        json::as_u32(r.required("uidvalidity")), json::as_u32(r.required("uidnext"))};
  });
}

bool names_copied_originals(std::string_view payload_json) {
  try {
    const auto v = json::parse(payload_json);
    // Only the object form counts here, so an array gives false before a Record is made.
    if (v.type != json::Value::Type::Object) return false;
    json::Record r(v, "CopiedOriginals", {"copied_originals"}, std::nullopt, false);
    return r.optional("copied_originals", json::as_bool).value_or(false);
  } catch (const json::Error&) {
    return false;
  }
}

std::string SendPayload::to_json() const {
  json::Ordered j = json::Ordered::object();
  j["envelope_from"] = envelope_from;
  j["envelope_to"] = envelope_to;
  j["mime_b64"] = mime_b64;
  j["send_after"] = send_after;
  j["sent_path"] = optional_text(sent_path);
  j["drafts_path"] = optional_text(drafts_path);
  j["stale_draft"] = stale_draft ? ostrakon::to_json(*stale_draft) : json::Ordered(nullptr);
  j["draft_message_id"] = optional_id(draft_message_id);
  j["optimistic_message_id"] = optional_id(optimistic_message_id);
  return json::dump(j);
}

SendPayload SendPayload::from_json(std::string_view text) {
  return read_text(text, [](const json::Value& v) {
    // In the array form the last three values (stale draft and the two
    // message ids) may be left off.
    json::Record r(v, "SendPayload",
                   {"envelope_from", "envelope_to", "mime_b64", "send_after", "sent_path",
                    "drafts_path", "stale_draft", "draft_message_id", "optimistic_message_id"},
                   6);
    SendPayload p;
    p.envelope_from = json::as_string(r.required("envelope_from"));
    p.envelope_to = json::as_string_list(r.required("envelope_to"));
    p.mime_b64 = json::as_string(r.required("mime_b64"));
    p.send_after = json::as_i64(r.required("send_after"));
    // The two paths are optional but lie within the first six fields, so an array must still hold
    // a value in their places.
    p.sent_path = r.optional("sent_path", json::as_string);
    p.drafts_path = r.optional("drafts_path", json::as_string);
    // Read by the same function as the refs of a target, so a fault inside the nested ref fails
    // the whole payload.
    p.stale_draft = r.optional("stale_draft", msg_ref_from_json);
    auto id = [](const json::Value& x) { return MessageId(json::as_string(x)); };
    p.draft_message_id = r.optional("draft_message_id", id);
    p.optimistic_message_id = r.optional("optimistic_message_id", id);
    return p;
  });
}

}  // namespace ostrakon
