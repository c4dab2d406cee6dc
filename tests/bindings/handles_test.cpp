// The handle table: ids are positive, checked by kind and generation, and an
// id once withdrawn is never valid again, however often its slot is reused.
#include <gtest/gtest.h>

#include <set>

#include "bindings/handles.h"

namespace {

using kinetarium::FindSlot;
using kinetarium::IssueId;
using kinetarium::ObjectKind;
using kinetarium::WithdrawId;

int objects[4];

TEST(HandleTable, IdsNameOneObjectOfOneKind) {
  std::int32_t world = IssueId(ObjectKind::kWorld, &objects[0], nullptr, 0);
  std::int32_t shape = IssueId(ObjectKind::kCollision, &objects[1], nullptr, world);
  EXPECT_GT(world, 0);
  EXPECT_GT(shape, 0);
  EXPECT_NE(world, shape);
  ASSERT_NE(FindSlot(shape, ObjectKind::kCollision), nullptr);
  EXPECT_EQ(FindSlot(shape, ObjectKind::kCollision)->object, &objects[1]);
  EXPECT_EQ(FindSlot(shape, ObjectKind::kCollision)->worldId, world);
  EXPECT_EQ(FindSlot(shape, ObjectKind::kWorld), nullptr);
  EXPECT_EQ(FindSlot(0, ObjectKind::kWorld), nullptr);
  WithdrawId(shape);
  WithdrawId(world);
  EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
}

// One slot cycled far past its generation count: every id differs, and each
// withdrawn id stays stale.
TEST(HandleTable, WithdrawnIdsStayStaleAcrossReuse) {
  std::set<std::int32_t> issued;
  std::vector<std::int32_t> withdrawn;
  for (std::uint32_t cycle = 0; cycle < 3 * kinetarium::kGenerationLimit; ++cycle) {
    std::int32_t id = IssueId(ObjectKind::kBody, &objects[2], nullptr, 1);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(issued.insert(id).second) << "id " << id << " issued twice";
    WithdrawId(id);
    withdrawn.push_back(id);
  }
  for (std::int32_t id : withdrawn) ASSERT_EQ(FindSlot(id, ObjectKind::kBody), nullptr);
  // Withdrawing a stale id again changes nothing.
  std::int32_t live = IssueId(ObjectKind::kBody, &objects[3], nullptr, 1);
  for (std::int32_t id : withdrawn) WithdrawId(id);
  EXPECT_NE(FindSlot(live, ObjectKind::kBody), nullptr);
  EXPECT_EQ(kinetarium::LiveIdCount(), 1u);
}

// The table holds at most kMaxSlots live ids; past them an id is not issued,
// and a withdrawn one frees its slot for the next.
TEST(HandleTable, IssuesNoIdPastItsSlots) {
  std::int32_t last = 0;
  for (std::uint32_t i = 0; i < kinetarium::kMaxSlots; ++i) {
    last = IssueId(ObjectKind::kCollision, &objects[0], nullptr, 1);
    ASSERT_GT(last, 0) << "at id " << i;
  }
  EXPECT_EQ(IssueId(ObjectKind::kCollision, &objects[1], nullptr, 1), 0);
  EXPECT_EQ(kinetarium::LiveIdCount(), kinetarium::kMaxSlots);
  WithdrawId(last);
  std::int32_t again = IssueId(ObjectKind::kCollision, &objects[2], nullptr, 1);
  ASSERT_GT(again, 0);
  EXPECT_NE(again, last);
  EXPECT_EQ(FindSlot(again, ObjectKind::kCollision)->object, &objects[2]);
}

}  // namespace
