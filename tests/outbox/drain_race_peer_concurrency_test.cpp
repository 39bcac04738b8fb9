// Two drains of one account at once (a sync pass and a send's own drain):
// each due send leaves exactly once.
#include <gtest/gtest.h>

#include <thread>

#include "outbox/process.h"
#include "tests/outbox/support/outbox_fixture.h"

namespace ostrakon::outbox::test {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

TEST_F(OutboxPeer, RacingDrainsSendEachMessageOnce) {
  std::vector<ActionId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(queue_send("race" + std::to_string(i), kNow));
  uint32_t counts[2] = {0, 0};
  std::string errors[2];
  auto drain = [&](int n) {
    try {
      auto smtp = smtp_client();
      auto imap = imap_client();
      imap.connect();
      counts[n] = process_outbox(smtp, imap, *store, events, kA, self, dir / "a", kNow);
    } catch (const std::exception& e) {
      errors[n] = e.what();
    }
  };
  std::thread a(drain, 0), b(drain, 1);
  a.join();
  b.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  EXPECT_EQ(counts[0] + counts[1], 4u);
  smtp_server_->wait_for(delivered_before + 4);
  EXPECT_EQ(delivered().size(), 4u);
  for (const auto& id : ids) EXPECT_EQ(store->get_action(id)->status, ActionStatus::Done);
}

}  // namespace
}  // namespace ostrakon::outbox::test
