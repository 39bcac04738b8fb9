/*
 * Fills a store with made-up conversations and checks the JSON that the list commands return for
 * them. The small set from fill_list has its answers written out by hand. fill_varied adds
 * generated rows on top, and there each answer is compared with a second route to the same list: a
 * row-by-row build, or pages joined together. Data is written straight to the store and mostly
 * read back through the fixture's command call, so a test must fill the store before it asks.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/conversation_list.h"
#include "json/strict.h"
#include "testing/conversation_lists.h"
#include "tests/commands/support/layer_fixture.h"
#include "viewmodel/list_json.h"

namespace ostrakon::commands {
namespace {

using test::LayerFixture;

// Each address gets one time as both its first and last sighting, so a test ranks addresses with a
// single number: Anna's address seen at 20 becomes her primary one over the one seen at 10.
void add_identity(store::Store& s, const std::string& id, const std::string& name, int32_t color,
                  bool allow_images,
                  const std::vector<std::pair<std::string, int64_t>>& addresses) {
  Identity i;
  i.id = IdentityId(id);
  i.canonical_name = name;
  i.avatar_color = color;
  i.allow_remote_images = allow_images;
  s.upsert_identity(i);
  for (const auto& [address, seen] : addresses) {
    IdentityAddress a;
    a.identity_id = i.id;
    a.address_normalized = address;
    a.first_seen = seen;
    a.last_seen = seen;
    s.upsert_identity_address(a);
  }
}

// The time, unread count and snippet are stored as given, not worked out from messages, so they
// may differ from them on purpose: CB says 400 although its only message is dated 150. That tells
// a conversation's own figures from a folder's in the answers.
struct Conv {
  std::string id;
  std::string identity;
  int64_t last;
  int64_t unread;
  std::string snippet;
  bool pinned = false;
  bool muted = false;
};

void add_conv(store::Store& s, const Conv& c) {
  Conversation v;
  v.id = ConversationId(c.id);
  v.identity_id = IdentityId(c.identity);
  v.last_message_at = c.last;
  v.unread_count = c.unread;
  v.snippet = c.snippet;
  v.pinned = c.pinned;
  v.muted = c.muted;
  s.upsert_conversation(v);
}

struct Msg {
  std::string id;
  std::string folder;
  std::string conversation;
  int64_t date;
  std::vector<Flag> flags;
  std::optional<std::string> snippet;
  bool attachments = false;
};

// Every message belongs to account A, which is why the cases that ask for account B expect an
// empty list. The caller picks the uid and keeps it distinct from the others it hands out.
void add_msg(store::Store& s, const Msg& m, uint32_t uid) {
  Message v;
  v.id = MessageId(m.id);
  v.account_id = AccountId("A");
  v.folder_id = FolderId(m.folder);
  v.uid = uid;
  v.conversation_id = ConversationId(m.conversation);
  v.date = m.date;
  v.flags = m.flags;
  v.snippet = m.snippet;
  v.has_attachments = m.attachments;
  v.from = {Address{std::nullopt, m.conversation + "@example.org"}};
  s.upsert_message(v);
}

// Five correspondents over the inbox and a second folder: a pinned one with
// older mail in the inbox, two with the same inbox time, a muted one, one
// only outside the inbox, a draft and a message without a snippet.
void fill_list(store::Store& s) {
  Folder other;
  other.id = FolderId("other");
  other.account_id = AccountId("A");
  other.path = other.name = "Other";
  s.upsert_folder(other);
  add_identity(s, "IA", "Anna", 3, true, {{"anna@old.example", 10}, {"anna@new.example", 20}});
  add_identity(s, "IB", "Boris", 5, false, {});
  add_identity(s, "IC", "Carl", 7, false, {{"carl@example.org", 5}});
  add_identity(s, "ID", "Dora", 1, false, {{"dora@example.org", 5}});
  add_identity(s, "IE", "Eve", 2, false, {{"eve@example.org", 5}});
  add_conv(s, {"CA", "IA", 100, 1, "conv A", true});
  add_conv(s, {"CB", "IB", 400, 0, "conv B"});
  add_conv(s, {"CC", "IC", 300, 1, "conv C", false, true});
  add_conv(s, {"CD", "ID", 200, 1, "conv D"});
  add_conv(s, {"CE", "IE", 50, 0, "conv E"});
  // Which folder a message lies in decides what a folder's list shows. CA has a1, unseen at 40, in
  // the inbox and a2, flagged at 100, in the other folder: its inbox row reads 40 with one unread
  // and no flag, its row in the other folder reads 100 with one unread and the flag.
  const Msg messages[] = {
      {"a1", "inbox", "CA", 40, {}, "inbox A"},
      {"a2", "other", "CA", 100, {Flag::Flagged}, "other A"},
      {"b1", "inbox", "CB", 150, {Flag::Seen}, std::nullopt, true},
      {"c1", "inbox", "CC", 300, {}, "inbox C"},
      {"d1", "inbox", "CD", 150, {Flag::Seen}, "inbox D"},
      {"d2", "other", "CD", 200, {}, "other D"},
      {"d3", "inbox", "CD", 120, {Flag::Draft}, "draft D"},
      {"e1", "other", "CE", 50, {Flag::Seen}, "other E"},
  };
  uint32_t uid = 1;
  for (const auto& m : messages) add_msg(s, m, uid++);
}

// "id|snippet|last|unread|flags" per row, from the answer's JSON.
std::string rows_of(const CommandReply& reply) {
  // A failed reply becomes a text that no expected row list equals, so the assertion prints the
  // error instead of the JSON parser throwing on it.
  if (!reply.ok) return "error: " + reply.body;
  std::string out;
  for (const auto& r : json::Ordered::parse(reply.body)) {
    if (!out.empty()) out += " ";
    out += r["id"].get<std::string>() + "|" + r["snippet"].get<std::string>() + "|" +
           std::to_string(r["last_message_at"].get<int64_t>()) + "|" +
           std::to_string(r["unread"].get<int64_t>()) + "|" +
           (r["flagged"].get<bool>() ? "f" : "-") + (r["has_attachments"].get<bool>() ? "a" : "-");
  }
  // With no rows there is nothing to join, so the raw body is returned and a case can expect a
  // literal [].
  return out.empty() ? reply.body : out;
}

TEST(ListConversations, ScopeAndFilter) {
  // The pinned CA leads although its time is only 100; the rest follow by falling time, 400, 200,
  // 50. CC is muted and therefore absent. The flag on CA and the attachment on CB come from their
  // messages, a2 and b1.
  const std::string all =
      "CA|conv A|100|1|f- CB|conv B|400|0|-a CD|conv D|200|1|-- CE|conv E|50|0|--";
  struct Case {
    const char* args;
    std::string rows;
  };
  // Filter names are matched by case, and one that is not known, such as Unread or an empty text,
  // gives the unfiltered list. A folder counts only together with an account; alone it is ignored.
  // Folder lists keep the muted CC, which the wider lists show only under the muted filter.
  const Case cases[] = {
      {R"({"filter":"all"})", all},
      {R"({"filter":"Unread"})", all},
      {R"({"filter":""})", all},
      {R"({"filter":"all","folderId":"inbox"})", all},
      {R"({"filter":"all","accountId":"A"})", all},
      {R"({"filter":"all","accountId":"A","folderId":null})", all},
      {R"({"filter":"unread"})", "CA|conv A|100|1|f- CD|conv D|200|1|--"},
      {R"({"filter":"muted"})", "CC|conv C|300|1|--"},
      {R"({"filter":"pinned"})", "CA|conv A|100|1|f-"},
      {R"({"filter":"flagged"})", "CA|conv A|100|1|f-"},
      // The folder's own figures; pinned first although its mail there is
      // oldest; CB and CD tie at 150 and keep the store's order; CB's
      // newest inbox message has no snippet; CD's draft counts nothing.
      {R"({"filter":"all","accountId":"A","folderId":"inbox"})",
       "CA|inbox A|40|1|-- CC|inbox C|300|1|-- CB||150|0|-a CD|inbox D|150|0|--"},
      // Chosen by the conversation's unread count, showing the folder's.
      {R"({"filter":"unread","accountId":"A","folderId":"inbox"})",
       "CA|inbox A|40|1|-- CC|inbox C|300|1|-- CD|inbox D|150|0|--"},
      {R"({"filter":"all","accountId":"A","folderId":"other"})",
       "CA|other A|100|1|f- CD|other D|200|1|-- CE|other E|50|0|--"},
      {R"({"filter":"all","accountId":"A","folderId":"nowhere"})", "[]"},
      // A folder of another account lists nothing.
      {R"({"filter":"all","accountId":"B","folderId":"inbox"})", "[]"},
      {R"({"filter":"unread","accountId":"B","folderId":"other"})", "[]"},
      {R"({"filter":"all","accountId":"nobody"})", "[]"},
  };
  LayerFixture f;
  fill_list(*f.store);
  for (const auto& c : cases)
    EXPECT_EQ(rows_of(f.call("list_conversations", c.args)), c.rows) << c.args;
}

TEST(ListConversations, RowsCarryTheIdentityAndAnEmptyStoreListsNothing) {
  LayerFixture f;
  EXPECT_EQ(f.call("list_conversations", R"({"filter":"all"})"), CommandReply::value("[]"));
  fill_list(*f.store);
  const auto reply = f.call("list_conversations", R"({"filter":"pinned"})");
  EXPECT_EQ(
      reply,
      CommandReply::value(
          R"([{"id":"CA","identity_id":"IA","name":"Anna","primary_address":"anna@new.example",)"
          R"("avatar_color":3,"participants_extra":0,"is_mailing_list":false,"last_message_at":100,)"
          R"("snippet":"conv A","unread":1,"pinned":true,"muted":false,"flagged":true,)"
          R"("has_attachments":false,"allow_remote_images":true}])"));
  // A single row is the same enrichment without folder figures.
  EXPECT_EQ(f.call("get_conversation", R"({"id":"CA"})").body,
            reply.body.substr(1, reply.body.size() - 2));
  // An identity without addresses gives an empty primary_address, not a null or a missing key. The
  // attachment marker is set by b1.
  EXPECT_EQ(
      f.call("get_conversation", R"({"id":"CB"})").body,
      R"({"id":"CB","identity_id":"IB","name":"Boris","primary_address":"","avatar_color":5,)"
      R"("participants_extra":0,"is_mailing_list":false,"last_message_at":400,"snippet":"conv B",)"
      R"("unread":0,"pinned":false,"muted":false,"flagged":false,"has_attachments":true,)"
      R"("allow_remote_images":false})");
}

// A store with ties, shared times, missing snippets, identities without
// addresses, addresses seen at the same time and texts JSON escapes.
void fill_varied(store::Store& s) {
  fill_list(s);
  // The different divisors make the traits fall out of step, so pins, mutes, unread counts and
  // flags meet in many combinations. Times take only six values, 0 to 50, ten conversations to
  // each, which leaves much of the order to the tie rule.
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    // Conversation 3 gets x3-3 and x3-2, both at time 5, and then x3-1 at 2, so x3-3 is its
    // primary address. Multiples of four get no address at all.
    std::vector<std::pair<std::string, int64_t>> addresses;
    // The first two tie on their time and are stored against their text
    // order: the earlier stored one is the primary address.
    for (int k = 0; k < i % 4; ++k)
      addresses.push_back({"x" + n + "-" + std::to_string(3 - k) + "@e.org", k < 2 ? 5 : k});
    // Names repeat on purpose, so two rows may differ only in their other fields. Every fifth one
    // holds letters outside ASCII, quotes and a line break, which the JSON writer must carry
    // through correctly.
    const std::string name = i % 5 == 3 ? "Имя \"" + n + "\"\n" : "name" + std::to_string(i % 5);
    add_identity(s, "J" + n, name, i, i % 2 == 0, addresses);
    // The unread count is i % 3 whatever the messages below say, so a list that mixes up the
    // stored count and the folder's count gives different rows. Every fourth snippet holds a tab,
    // a backslash and a control byte.
    add_conv(s, {"K" + n, "J" + n, (i % 6) * 10, i % 3, i % 4 ? "c" + n : "c\t\\" + n + "\x01",
                 i % 7 == 0, i % 5 == 1});
    // A conversation gets zero to four messages here; multiples of five get none. Odd k means both
    // seen and in the other folder, so the unseen mail of this loop is all in the inbox.
    for (int k = 0; k < i % 5; ++k) {
      std::vector<Flag> flags;
      if (k % 2) flags.push_back(Flag::Seen);
      if (i % 3 == k) flags.push_back(Flag::Flagged);
      if (i % 4 == k) flags.push_back(Flag::Draft);
      std::optional<std::string> snippet;
      if ((i + k) % 3) snippet = "m" + n + "-" + std::to_string(k);
      // Dates repeat inside a conversation too: for i = 4 the product i * k is always a multiple
      // of 4, so all four messages of K4 are dated 0 and the newest must be settled by the tie
      // rule. Uids leave ten places per conversation and k stays below 4, so they cannot collide;
      // the highest is 693, under the 900 and 1000 used for the trash.
      add_msg(s,
              {"M" + n + "-" + std::to_string(k), k % 2 ? "other" : "inbox", "K" + n,
               (i * k) % 4 * 10, flags, snippet, (i + k) % 4 == 0},
              static_cast<uint32_t>(100 + i * 10 + k));
    }
  }
  // Mail in the trash counts for the markers but not for the scope: some
  // conversations have flagged mail or attachments only there, and one has
  // no other mail at all.
  Folder trash;
  trash.id = FolderId("trash");
  trash.account_id = AccountId("A");
  trash.path = trash.name = "Trash";
  trash.special_use = SpecialUse::Trash;
  s.upsert_folder(trash);
  add_identity(s, "JT", "Trash only", 9, false, {{"t@e.org", 1}});
  add_conv(s, {"KT", "JT", 70, 1, "in the trash"});
  add_msg(s, {"MT", "trash", "KT", 70, {Flag::Flagged}, "trashed", true}, 900);
  // Steps of seven pick the same conversations that were pinned above, K0 to K56. Odd ones get
  // flagged trash, even ones trash with an attachment.
  for (int i = 0; i < 60; i += 7) {
    const std::string n = std::to_string(i);
    add_msg(s,
            {"MT" + n, "trash", "K" + n, 5,
             i % 2 ? std::vector<Flag>{Flag::Flagged} : std::vector<Flag>{}, "t" + n, i % 2 == 0},
            static_cast<uint32_t>(1000 + i));
  }
}

// The whole-list reads give exactly the rows of the per-row rule.
TEST(ListConversations, BatchedReadsEqualThePerRowRule) {
  LayerFixture f;
  auto& s = *f.store;
  fill_varied(s);
  const store::ConversationScope scopes[] = {
      store::ConversationScope::all(), store::ConversationScope::account(AccountId("A")),
      store::ConversationScope::folder(AccountId("A"), FolderId("trash")),
      store::ConversationScope::folder(AccountId("A"), FolderId("inbox")),
      store::ConversationScope::folder(AccountId("A"), FolderId("other"))};
  size_t compared = 0;
  for (const auto& scope : scopes) {
    // The five filters are walked by number, because the row-by-row helper takes the number itself
    // and the batched read takes the enum made from it. Both sides must get the same value.
    for (uint8_t filter = 0; filter <= 4; ++filter) {
      const auto conversations = testing::list_conversations(s, scope, filter);
      // The expected list is built the slow way, one enrichment per conversation.
      std::vector<viewmodel::ConversationVm> expected;
      for (const auto& c : conversations) expected.push_back(core::enrich_conversation_vm(s, c));
      // In a folder the rows first take the folder's time and counts and only then are sorted,
      // since the new times change the order. CB leads CC by its own 400 against 300, but with its
      // inbox time of 150 it comes after it. Sorting first would keep the wrong order.
      if (scope.kind == store::ConversationScope::Kind::Folder) {
        testing::apply_folder_stats(s, expected, conversations, scope.folder_id);
        testing::sort_conversation_list(expected);
      }
      const auto got =
          testing::list_conversation_vms(s, scope, static_cast<store::ConversationFilter>(filter));
      compared += got.size();
      EXPECT_EQ(got, expected) << static_cast<int>(scope.kind) << " " << static_cast<int>(filter);
      // The command's text, written from the rows as read, is that of the
      // same rows.
      EXPECT_EQ(
          core::read_conversation_rows(s, scope, static_cast<store::ConversationFilter>(filter))
              .json_text(),
          viewmodel::to_json_text(expected))
          << static_cast<int>(scope.kind) << " " << static_cast<int>(filter);
    }
  }
  // Two empty lists are equal as well, so this makes sure that the loops really compared rows.
  EXPECT_GT(compared, 200u);
}

// The elements of a JSON array as the text between its brackets.
std::string inner(std::string_view array) {
  // These are EXPECT checks because a fatal ASSERT returns without a value, which a function
  // returning a string does not allow. An empty array, [], gives an empty string.
  EXPECT_GE(array.size(), 2u);
  EXPECT_EQ(array.front(), '[');
  EXPECT_EQ(array.back(), ']');
  return std::string(array.substr(1, array.size() - 2));
}

// Ranges read page by page join into the whole list byte for byte, in
// every scope and filter, and say the whole list's length.
TEST(ListConversationRange, PagesJoinIntoTheWholeList) {
  LayerFixture f;
  fill_varied(*f.store);
  // Each entry is a piece of a JSON object without braces, so the same text can go into the
  // whole-list call and, with offset and limit added, into the range call.
  const char* const scopes[] = {
      R"("accountId":null)",
      R"("accountId":"A")",
      R"("accountId":"A","folderId":"inbox")",
      R"("accountId":"A","folderId":"other")",
      R"("accountId":"A","folderId":"trash")",
      R"("accountId":"A","folderId":"nowhere")",
      R"("accountId":"nobody")",
  };
  size_t compared = 0;
  for (const char* scope : scopes) {
    for (const char* filter : {"all", "unread", "pinned", "muted", "flagged"}) {
      const std::string where = fmt::format(R"("filter":"{}",{})", filter, scope);
      const auto whole = f.call("list_conversations", "{" + where + "}");
      ASSERT_TRUE(whole.ok) << whole.body;
      const size_t total = json::Ordered::parse(whole.body).size();
      // One row at a time puts a page border between every two rows, seven leaves uneven last
      // pages, and 1000 is the largest limit the command accepts.
      for (const size_t page : {size_t{1}, size_t{7}, size_t{1000}}) {
        std::string joined;
        // The bound includes total itself, so an empty list is still asked for once, and a total
        // that is a multiple of the page size ends with an empty page: 14 rows by 7 read at 0, 7
        // and 14. It also keeps total - offset below from wrapping around.
        for (size_t offset = 0; offset <= total; offset += page) {
          const auto range =
              f.call("list_conversation_range",
                     fmt::format(R"({{{},"offset":{},"limit":{}}})", where, offset, page));
          ASSERT_TRUE(range.ok) << range.body;
          const auto parsed = json::Ordered::parse(range.body);
          EXPECT_EQ(parsed["total"].get<size_t>(), total) << where;
          EXPECT_EQ(parsed["rows"].size(), std::min(page, total - offset)) << where;
          // Fixes the exact start of the answer, with total before rows and no spaces. The cut
          // below relies on it: it drops this prefix and the closing brace, and what is left is
          // the rows array.
          const std::string prefix = fmt::format(R"({{"total":{},"rows":)", total);
          ASSERT_EQ(range.body.rfind(prefix, 0), 0u) << range.body;
          const std::string rows =
              inner(std::string_view(range.body)
                        .substr(prefix.size(), range.body.size() - prefix.size() - 1));
          // A comma goes only between two pages that both hold rows. The empty page at the end
          // would otherwise leave a stray comma and break the byte comparison.
          if (!joined.empty() && !rows.empty()) joined += ",";
          joined += rows;
        }
        EXPECT_EQ(joined, inner(whole.body)) << where << " by " << page;
        compared += total;
      }
    }
  }
  EXPECT_GT(compared, 600u);
}

// The range answer of the whole list, as the interface asks for it.
std::string whole_range(LayerFixture& f) {
  const auto reply =
      f.call("list_conversation_range", R"({"filter":"all","offset":0,"limit":1000})");
  EXPECT_TRUE(reply.ok) << reply.body;
  return reply.body;
}

std::string as_range(LayerFixture& f) {
  // Builds the range answer from the other command, so the two can be compared as text. The total
  // is counted from the parsed list, not taken from a range.
  const auto whole = f.call("list_conversations", R"({"filter":"all"})");
  EXPECT_TRUE(whole.ok) << whole.body;
  return fmt::format(R"({{"total":{},"rows":{}}})", json::Ordered::parse(whole.body).size(),
                     whole.body);
}

// Ranges of one list are read from a kept copy, but never one older than
// the store: each change below lands after a range was read, and the next
// range shows it as the whole list does.
TEST(ListConversationRange, AChangeToTheStoreIsSeenByTheNextRange) {
  LayerFixture f;
  fill_list(*f.store);
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  int n = 0;
  // The cases run in this order on one store and their changes add up, so each is judged against
  // the list read just before it, not against the first one.
  const Case cases[] = {
      {"a new conversation",
       [&] {
         add_identity(*f.store, "IZ", "Zoe", 4, false, {{"zoe@example.org", 5}});
         add_conv(*f.store, {"CZ", "IZ", 9000, 1, "new"});
         add_msg(*f.store, {"z1", "inbox", "CZ", 9000, {}, "new"}, 9001);
       }},
      {"a pin", [&] { f.store->set_conversation_pin(ConversationId("CB"), true); }},
      {"a renamed identity", [&] { f.store->set_identity_name(IdentityId("IA"), "Renamed"); }},
      {"a write through another connection",
       [&] {
         // This write goes past the store object, so none of its methods run. The next range can
         // be right only if a change made by another connection is noticed too.
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open((f.dir / "ostrakon.sqlite3").string().c_str(), &db), SQLITE_OK);
         // If another connection holds a lock on the database, SQLite retries for up to five
         // seconds instead of failing at once as busy.
         sqlite3_busy_timeout(db, 5000);
         EXPECT_EQ(sqlite3_exec(db, "UPDATE conversations SET snippet = 'from elsewhere'", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    // Reading before the change matters: without it no copy would be kept, and an outdated one
    // could not show. The second read must give the same text while nothing has changed.
    const std::string before = whole_range(f);
    EXPECT_EQ(whole_range(f), before) << c.what;
    c.change();
    const std::string after = whole_range(f);
    // Proves that the change can be seen in the list at all; otherwise the comparison after it
    // would also pass for a change that touched nothing.
    EXPECT_NE(after, before) << c.what;
    EXPECT_EQ(after, as_range(f)) << c.what;
    ++n;
  }
  EXPECT_EQ(n, 4);
}

TEST(ListConversationRange, AnEmptyRangeAndBadBounds) {
  LayerFixture f;
  // An empty store and a range with nothing in it are answers, not errors. A limit of 0 and an
  // offset past the end, 9 of 4, still report the full total, which is 4 because the muted one of
  // the five conversations is left out.
  EXPECT_EQ(f.call("list_conversation_range", R"({"filter":"all","offset":0,"limit":50})"),
            CommandReply::value(R"({"total":0,"rows":[]})"));
  fill_list(*f.store);
  EXPECT_EQ(f.call("list_conversation_range", R"({"filter":"all","offset":2,"limit":0})"),
            CommandReply::value(R"({"total":4,"rows":[]})"));
  EXPECT_EQ(f.call("list_conversation_range", R"({"filter":"all","offset":9,"limit":5})"),
            CommandReply::value(R"({"total":4,"rows":[]})"));
  struct Case {
    const char* args;
    const char* key;
  };
  // Each case has exactly one bad or missing argument, so the key named in the error is certain. A
  // fraction is refused like a negative number, and 1001 is the first limit that is too large.
  const Case cases[] = {
      {R"({"offset":0,"limit":1})", "filter"},
      {R"({"filter":"all","limit":1})", "offset"},
      {R"({"filter":"all","offset":-1,"limit":1})", "offset"},
      {R"({"filter":"all","offset":0.5,"limit":1})", "offset"},
      {R"({"filter":"all","offset":0})", "limit"},
      {R"({"filter":"all","offset":0,"limit":-1})", "limit"},
      {R"({"filter":"all","offset":0,"limit":1001})", "limit"},
  };
  for (const auto& c : cases) {
    const auto reply = f.call("list_conversation_range", c.args);
    EXPECT_FALSE(reply.ok);
    // rfind with position 0 matches only at the start of the text. The reason after the colon is
    // left open, so its wording may change without breaking this test.
    EXPECT_EQ(
        reply.body.rfind(
            std::string("invalid args `") + c.key + "` for command `list_conversation_range`: ", 0),
        0u)
        << reply.body;
  }
}

TEST(ListConversations, BadArgumentsAndCorruptRowsFailTheWholeList) {
  LayerFixture f;
  fill_list(*f.store);
  const std::string prefix = "invalid args `";
  struct Case {
    const char* args;
    const char* key;
  };
  // A null filter is refused just like a missing one, although a null folderId is accepted as no
  // folder.
  const Case cases[] = {{"{}", "filter"},
                        {R"({"filter":null})", "filter"},
                        {R"({"filter":1})", "filter"},
                        {R"({"filter":"all","accountId":5})", "accountId"},
                        {R"({"filter":"all","accountId":"A","folderId":[]})", "folderId"}};
  for (const auto& c : cases) {
    const auto reply = f.call("list_conversations", c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.rfind(prefix + c.key + "` for command `list_conversations`: ", 0), 0u)
        << reply.body;
  }
  f.store->with_conn([](store::Conn& c) {
    // The number fits SQLite's 64-bit integers but not 32 bits, so the row can be stored and fails
    // only when it is read. CD is in both lists asked for below, and one such row must fail the
    // whole answer, not drop out of it unseen.
    c.execute("UPDATE conversations SET participants_extra = 10000000000 WHERE id = 'CD'");
  });
  for (const char* args :
       {R"({"filter":"all"})", R"({"filter":"all","accountId":"A","folderId":"inbox"})"}) {
    const auto reply = f.call("list_conversations", args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.rfind("database error: ", 0), 0u) << reply.body;
  }
  // The lock was given back.
  EXPECT_TRUE(f.call("sidebar_counts").ok);
}

}  // namespace
}  // namespace ostrakon::commands
