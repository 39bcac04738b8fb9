/*
 * Formats pieces of IMAP commands as text: quoted arguments, UID sets and command tags. The two
 * UID functions share the same steps, sorting, removing duplicates and then collapsing neighbours
 * into ranges, but one returns a single string and the other packs the ranges into several. Only
 * the tag counter keeps state between calls.
 */
#include "imap/writer.h"

#include <algorithm>
#include <cstdio>

namespace ostrakon::imap {

// Does only the CR and LF check, then leaves the escaping to quote_mailbox.
std::string quote_string(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    throw ArgumentError("string contains CR or LF");
  }
  return quote_mailbox(text);
}

std::string quote_mailbox(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// Runs of consecutive UIDs as text pieces, in ascending order.
std::vector<std::string> runs(std::vector<uint32_t> uids) {
  // Both steps are needed before scanning: the run test compares neighbours only, and a duplicate
  // would break a run. The +1 cannot wrap into a false match, since the largest uint32_t can only
  // stand last.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    out.push_back(j == i ? std::to_string(uids[i])
                         : std::to_string(uids[i]) + ":" + std::to_string(uids[j]));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string format_uid_set(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  out.reserve(uids.size() * 4);
  char buf[24];
  auto put = [&](uint32_t v) {
    int n = std::snprintf(buf, sizeof buf, "%u", v);
    out.append(buf, static_cast<size_t>(n));
  };
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    put(uids[i]);
    if (j > i) {
      out += ':';
      put(uids[j]);
    }
    i = j + 1;
  }
  return out;
}

std::vector<std::string> split_uid_set(std::vector<uint32_t> uids, size_t max_bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (auto& piece : runs(std::move(uids))) {
    // The 1 is for the comma. With a limit of 8, "3:5" and "10" join as 6 bytes, and "12" would
    // make 9, so it starts a new set. A piece longer than the limit still goes out alone, because
    // an empty set accepts anything.
    if (!cur.empty() && cur.size() + 1 + piece.size() > max_bytes) {
      out.push_back(std::move(cur));
      cur.clear();
    }
    if (!cur.empty()) cur += ',';
    cur += piece;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string Tagger::next() {
  char buf[16];
  // Four digits is a minimum width, so A9999 is followed by A10000.
  std::snprintf(buf, sizeof buf, "A%04u", ++n_);
  return buf;
}

}  // namespace ostrakon::imap
