#include "grouping/thread.h"

#include <unicode/utf8.h>

#include "identity/normalize.h"
#include "text/ascii.h"

namespace ostrakon::grouping {
namespace {

// Splits the text into runs of non-white-space, as views into the text.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    const bool space = c >= 0 && identity::is_white_space(static_cast<char32_t>(c));
    if (space && start >= 0) {
      out.push_back(s.substr(start, at - start));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(s.substr(start));
  return out;
}

// Tested in this order; the bracket forms remove only the letters and the
// bracket, so a reply counter such as "[2]:" stays in the subject.
constexpr std::string_view kReplyPrefixes[] = {"re:", "fwd:", "fw:", "re[", "fwd["};

}  // namespace

std::string normalize_subject(std::string_view subject) {
  std::string_view rest = identity::trim_white_space(subject);
  // The prefixes are ASCII and no non-ASCII letter lower-cases to one of
  // their letters, so an ASCII comparison of the raw text is the same test
  // as one on the lower-cased text.
  for (bool removed = true; removed;) {
    removed = false;
    for (auto prefix : kReplyPrefixes) {
      if (text::ascii_istarts_with(rest, prefix)) {
        rest = identity::trim_white_space(rest.substr(prefix.size()));
        removed = true;
        break;
      }
    }
  }
  std::string joined;
  for (auto word : words(rest)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return identity::lower_case(joined);
}

namespace {

// The grouping, with `form_of(subject)` giving the normalised form each
// subject is compared by.
template <typename FormOf>
std::vector<size_t> group(const std::vector<ThreadKey>& inputs, FormOf&& form_of) {
  std::vector<size_t> parent(inputs.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;

  auto find = [&parent](size_t node) {
    size_t root = node;
    while (parent[root] != root) root = parent[root];
    while (parent[node] != root) {
      const size_t next = parent[node];
      parent[node] = root;
      node = next;
    }
    return root;
  };
  auto join = [&](size_t input, size_t named) {
    const size_t a = find(input);
    const size_t b = find(named);
    if (a != b) parent[a] = b;
  };

  // A later message with the same Message-ID takes the text over.
  std::unordered_map<std::string_view, size_t> by_message_id;
  by_message_id.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].message_id) by_message_id[*inputs[i].message_id] = i;
  }

  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto& input = inputs[i];
    for (const auto& ref : input.references) {
      if (auto it = by_message_id.find(ref); it != by_message_id.end()) join(i, it->second);
    }
    if (input.in_reply_to) {
      if (auto it = by_message_id.find(*input.in_reply_to); it != by_message_id.end())
        join(i, it->second);
    }
  }

  std::unordered_map<std::string_view, size_t> by_subject;
  by_subject.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i].subject) continue;
    const std::string_view form = form_of(*inputs[i].subject);
    if (form.empty()) continue;
    auto [it, inserted] = by_subject.try_emplace(form, i);
    if (!inserted) join(i, it->second);
  }

  for (size_t i = 0; i < inputs.size(); ++i) find(i);
  return parent;
}

}  // namespace

std::vector<size_t> thread_roots(const std::vector<ThreadKey>& inputs) {
  // Messages of one thread mostly repeat a few subjects: each distinct text
  // is normalised once.
  std::unordered_map<std::string_view, std::string> forms;
  forms.reserve(inputs.size());
  return group(inputs, [&forms](std::string_view subject) -> std::string_view {
    auto [cached, fresh] = forms.try_emplace(subject);
    if (fresh) cached->second = normalize_subject(subject);
    return cached->second;
  });
}

std::vector<size_t> thread_roots_of_forms(const std::vector<ThreadKey>& keys) {
  return group(keys, [](std::string_view form) { return form; });
}

std::unordered_map<MessageId, std::string> assign_threads(const std::vector<ThreadInput>& inputs) {
  std::vector<std::vector<std::string_view>> references(inputs.size());
  std::vector<ThreadKey> keys(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    references[i].assign(inputs[i].references.begin(), inputs[i].references.end());
    keys[i].message_id = inputs[i].message_id;
    keys[i].in_reply_to = inputs[i].in_reply_to;
    keys[i].subject = inputs[i].subject;
    keys[i].references = references[i];
  }
  const auto roots = thread_roots(keys);
  std::unordered_map<MessageId, std::string> threads;
  threads.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    threads.insert_or_assign(inputs[i].id, inputs[roots[i]].id.text());
  }
  return threads;
}

}  // namespace ostrakon::grouping
