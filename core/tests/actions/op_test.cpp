#include "actions/op.h"

#include <gtest/gtest.h>

#include "model/enums.h"

namespace ostrakon::actions {
namespace {

// The queue's run and the undo call these steps of whatever type a row has:
// a type without one would crash the replay of its first row.
TEST(Ops, EveryTypeHasEveryStep) {
  for (size_t i = 0; i < EnumTexts<ActionType>::texts.size(); ++i) {
    const auto type = static_cast<ActionType>(i);
    const Op& op = op_of(type);
    EXPECT_NE(op.replay, nullptr) << to_text(type);
    EXPECT_NE(op.held, nullptr) << to_text(type);
    EXPECT_NE(op.undo, nullptr) << to_text(type);
  }
}

TEST(Ops, OnlyTheOutboxsRowsAreLeftToIt) {
  for (size_t i = 0; i < EnumTexts<ActionType>::texts.size(); ++i) {
    const auto type = static_cast<ActionType>(i);
    const bool outbox = type == ActionType::Send || type == ActionType::AppendDraft;
    EXPECT_EQ(op_of(type).replayed, !outbox) << to_text(type);
  }
}

}  // namespace
}  // namespace ostrakon::actions
