/*
 * Checks the JSON form of events and how the bus delivers them, all on one thread. An event
 * reaches the receivers subscribed when it is emitted, and each reads its own sequence at its own
 * pace. Numbered events make order and gaps visible. A receiver that falls too far behind is first
 * told how many it missed, and one whose buses are all gone reads what is left before it sees the
 * close.
 */
#include "event/event.h"

#include <gtest/gtest.h>

namespace ostrakon::event {
namespace {

CoreEvent numbered(uint32_t n) { return NewMessages{AccountId("A"), n}; }

// std::get throws on any other alternative, so a lag notice or a close where an event was expected
// fails the test.
uint32_t number_of(const Received& r) {
  return std::get<NewMessages>(std::get<CoreEvent>(r)).count;
}

TEST(CoreEventJson, TypeFirstThenFieldsInOrder) {
  struct Case {
    CoreEvent event;
    const char* json;
  } cases[] = {
      {SyncProgress{AccountId("A1"), "INBOX", 3, 10},
       R"({"type":"syncProgress","accountId":"A1","folder":"INBOX","done":3,"total":10})"},
      {NewMessages{AccountId("A1"), 2}, R"({"type":"newMessages","accountId":"A1","count":2})"},
      {FolderUpdated{AccountId("A1"), FolderId("F1")},
       R"({"type":"folderUpdated","accountId":"A1","folderId":"F1"})"},
      {ActionApplied{ActionId("X"), true}, R"({"type":"actionApplied","actionId":"X","ok":true})"},
      {ActionApplied{ActionId("X"), false},
       R"({"type":"actionApplied","actionId":"X","ok":false})"},
      {ConnectionState{AccountId("A1"), false},
       R"({"type":"connectionState","accountId":"A1","online":false})"},
      {AccountsChanged{}, R"({"type":"accountsChanged"})"},
      {SettingsChanged{}, R"({"type":"settingsChanged"})"},
      {Error{"Ошибка синхронизации"}, R"({"type":"error","message":"Ошибка синхронизации"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(to_json(c.event)), c.json);
}

TEST(EventBus, EmitWithoutReceiversIsDiscarded) {
  EventBus bus;
  bus.emit(numbered(1));
  // Subscribing after the first event shows that it is not kept for later receivers.
  auto rx = bus.subscribe();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  bus.emit(numbered(2));
  EXPECT_EQ(number_of(*rx.try_recv()), 2u);
}

TEST(EventBus, EveryReceiverGetsEveryEventInOrder) {
  EventBus bus;
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  EventBus copy = bus;  // clones share the channel
  // Odd numbers go out through the original and even ones through the copy, so one unbroken
  // sequence proves the shared channel.
  for (uint32_t i = 1; i <= 5; ++i) (i % 2 ? bus : copy).emit(numbered(i));
  for (auto* rx : {&a, &b}) {
    for (uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(number_of(rx->recv()), i);
    EXPECT_EQ(rx->try_recv(), std::nullopt);
  }
}

TEST(EventBus, LaggingReceiverLearnsHowManyItSkipped) {
  struct Case {
    uint32_t emitted;
    // The channel keeps the latest 512 events: 513 - 512 = 1 is lost, and 1500 - 512 = 988.
    uint64_t skipped;
  } cases[] = {{512, 0}, {513, 1}, {1500, 988}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emitted);
    EventBus bus;
    auto slow = bus.subscribe();
    for (uint32_t i = 1; i <= c.emitted; ++i) bus.emit(numbered(i));
    uint32_t first = 1;
    if (c.skipped) {
      EXPECT_EQ(std::get<Lagged>(slow.recv()).skipped, c.skipped);
      // Reading resumes at the oldest event still kept: with 988 skipped, that is number 989.
      first = static_cast<uint32_t>(c.skipped) + 1;
    }
    for (uint32_t i = first; i <= c.emitted; ++i) ASSERT_EQ(number_of(slow.recv()), i);
    EXPECT_EQ(slow.try_recv(), std::nullopt);
  }
}

TEST(EventBus, ClosedOnlyWhenEveryBusIsGoneAndAllIsRead) {
  // Declared outside the block so that the receiver outlives every bus.
  std::optional<Receiver> rx;
  {
    EventBus bus;
    rx = bus.subscribe();
    {
      EventBus copy = bus;
      copy.emit(numbered(1));
    }
    EXPECT_EQ(number_of(*rx->try_recv()), 1u);
    EXPECT_EQ(rx->try_recv(), std::nullopt);  // one bus is still alive
    // Left unread when the last bus goes, so it must still arrive ahead of Closed.
    bus.emit(numbered(2));
  }
  EXPECT_EQ(number_of(rx->recv()), 2u);
  EXPECT_TRUE(std::holds_alternative<Closed>(rx->recv()));
}

}  // namespace
}  // namespace ostrakon::event
