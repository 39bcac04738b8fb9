// Rows of a side table keyed by text, for the conversation lists: held in
// one buffer and found by a search that gallops on from the last one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrakon::store {

// What a side table's row carries besides its text: nothing (a scope's
// conversations), or a folder's stats.
struct NoExtra {};

// Rows of a side table keyed by text, held in one buffer and found by key.
// A list asks for them in about their key order (ids grow with time, and so
// does the table order the list reads), so a search starts where the last
// one ended and gallops forward.
template <typename Extra = NoExtra>
class KeyedRows {
 public:
  struct Entry {
    size_t key = 0;
    uint32_t key_size = 0;
    uint32_t value_size = 0;
    size_t value = 0;
    Extra extra;
  };

  // Room for `rows` rows of `bytes` bytes of text: the rows are tens of
  // thousands, and growing step by step copies them.
  void reserve(size_t rows, size_t bytes) {
    rows_.reserve(rows);
    text_.reserve(bytes);
  }
  // Rows of the same key after the first are dropped, so rows added in key
  // order keep the first of each key.
  void add(std::string_view key, std::string_view value = {}, Extra extra = {}) {
    if (!rows_.empty() && key_of(rows_.back()) == key) return;
    Entry e;
    e.key = text_.size();
    e.key_size = static_cast<uint32_t>(key.size());
    text_.append(key);
    e.value = text_.size();
    e.value_size = static_cast<uint32_t>(value.size());
    text_.append(value);
    e.extra = extra;
    if (!rows_.empty() && key_of(rows_.back()) > key) sorted_ = false;
    rows_.push_back(e);
  }
  // Call once all rows are in: rows added out of key order are sorted, and
  // of each key the first added is kept.
  void finish() {
    if (sorted_) return;
    std::stable_sort(rows_.begin(), rows_.end(),
                     [this](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); });
    size_t kept = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (kept > 0 && key_of(rows_[kept - 1]) == key_of(rows_[i])) continue;
      rows_[kept++] = rows_[i];
    }
    rows_.resize(kept);
    sorted_ = true;
  }

  const Entry* find(std::string_view key) {
    const size_t n = rows_.size();
    size_t lo = 0, hi = n;
    if (next_ < n && key_of(rows_[next_]) <= key) {
      // [lo, hi) holds the key if any row does: galloping from next_.
      lo = next_;
      size_t step = 1;
      hi = lo + 1;
      while (hi < n && key_of(rows_[hi]) <= key) {
        lo = hi;
        step *= 2;
        hi = std::min(n, lo + step);
      }
    }
    const auto it =
        std::lower_bound(rows_.begin() + static_cast<std::ptrdiff_t>(lo),
                         rows_.begin() + static_cast<std::ptrdiff_t>(hi), key,
                         [this](const Entry& e, std::string_view k) { return key_of(e) < k; });
    if (it == rows_.end() || key_of(*it) != key) return nullptr;
    next_ = static_cast<size_t>(it - rows_.begin()) + 1;
    return &*it;
  }
  std::string_view value_of(const Entry& e) const { return {text_.data() + e.value, e.value_size}; }
  bool empty() const { return rows_.empty(); }

 private:
  std::string_view key_of(const Entry& e) const { return {text_.data() + e.key, e.key_size}; }

  std::string text_;
  std::vector<Entry> rows_;
  bool sorted_ = true;
  size_t next_ = 0;
};

}  // namespace ostrakon::store
