// Sync passes of several accounts parse and decode at once: GMime's
// one-time set-up, the per-thread iconv cache and the shared label table
// must hold up under that.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mime/message.h"
#include "testing/temp_dir.h"
#include "text/encoded_word.h"

// GLib and GMime are not built for ThreadSanitizer, so it cannot see their
// own locks and atomics (time-zone and charset caches) nor the slice
// allocator handing memory between threads, and reports races inside them.
// No GMime object is shared between threads, so those races are not ours.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\nrace:libglib-2.0.so\nrace:libgmime-3.0.so\n"
         "race:libgobject-2.0.so\n";
}

namespace ostrakon::mime {
namespace {

TEST(ParseConcurrency, ThreadsAgree) {
  const std::string mixed = ostrakon::testing::read_file(ostrakon::testing::source_dir() /
                                                         "testing/mail/mixed_two.eml");
  const ParsedMessage expected = parse_message(mixed);
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (parse_message(mixed) != expected) ++failures[t];
        if (text::decode_word("=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?=") != "日本語") ++failures[t];
        if (text::decode_word("=?koi8-r?B?8NLJ18XUIM3J0g==?=") != "Привет мир") ++failures[t];
        if (parse_envelope(mixed).from.size() != 1) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace ostrakon::mime
