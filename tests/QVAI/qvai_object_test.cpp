/*
 * Checks the framework object built by hand on a zeroed entry table: its defaults, its shared
 * ownership of itself, the count of entries running inside it, and the way back from a table to
 * its object. CountedEntry plays an API entry for both guard tests. The lookup test alone uses the
 * fixture, because a failed lookup is judged by its log record as well as by its result.
 */
#include "qvai_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvai_test_fixture.h"

namespace qvai {
namespace {

using qvai_test::QvaiTest;

// Stops at the first nonzero byte; a size of 0 gives true.
bool IsZero(const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Every field of a callback block, by name: the padding after `size` on a
// 64-bit build holds no value, so the block is not compared as bytes.
bool IsEmpty(const qvai_callback_block_tag& block) {
  return block.size == 0 && block.reserved0 == nullptr && block.process_data == nullptr &&
         block.reserved1 == nullptr && block.user_data == nullptr && block.reserved2 == nullptr &&
         block.release_data == nullptr && IsZero(block.reserved3, sizeof(block.reserved3));
}

TEST(QvaiObjectTest, MadeFromAZeroedTableItKeepsTheTableAndItsDefaults) {
  qvai_interface_tag table{};
  std::shared_ptr<QVAI> object = std::make_shared<QVAI>(&table);
  EXPECT_EQ(object->interface_table, &table);
  EXPECT_TRUE(object->result_intake);
  EXPECT_TRUE(object->async_enable);
  EXPECT_EQ(object->api_running_cnt.load(), 0);
  EXPECT_EQ(object->parallel_create_, 0);
  EXPECT_EQ(object->disable_lock_, 0);
  EXPECT_EQ(object->sync_mode, 0);
  EXPECT_TRUE(IsEmpty(object->data_cb_block));
  EXPECT_TRUE(IsEmpty(object->release_frame_cb_block));
  // The object keeps the table's address but writes nothing into the table, so the holder that
  // leads back to the object has to be set separately, as the lookup test does.
  EXPECT_TRUE(IsZero(&table, sizeof(table)));
}

TEST(QvaiObjectTest, ItsSelfReferenceSharesOwnershipAndEndsWithIt) {
  qvai_interface_tag table{};
  std::shared_ptr<QVAI> object = std::make_shared<QVAI>(&table);
  std::shared_ptr<QVAI> again = object->shared_from_this();
  EXPECT_EQ(again, object);
  EXPECT_EQ(object.use_count(), 2);
  // A weak reference adds no owner, so resetting the two shared ones is enough to end the object.
  std::weak_ptr<QVAI> self = object->weak_from_this();
  again.reset();
  object.reset();
  EXPECT_TRUE(self.expired());
}

enum class Leave { kReturn, kEarlyReturn, kThrow };

// A counted entry that leaves the way it is told, noting the count inside.
int CountedEntry(QVAI& object, Leave leave, int32_t* inside) {
  // Built before the count is read, so the noted value includes this entry. Its destructor runs on
  // all three exits, stack unwinding included.
  ApiRunningGuard guard(object);
  *inside = object.api_running_cnt.load();
  if (leave == Leave::kEarlyReturn) return -1;
  if (leave == Leave::kThrow) throw std::runtime_error("entry failed");
  return 0;
}

TEST(ApiRunningGuardTest, CountsTheEntryUntilItLeavesByAnyPath) {
  qvai_interface_tag table{};
  auto object = std::make_shared<QVAI>(&table);
  // The same object serves the three rounds, so a count left behind by one exit would also show as
  // 2 inside the next.
  for (Leave leave : {Leave::kReturn, Leave::kEarlyReturn, Leave::kThrow}) {
    int32_t inside = 0;
    try {
      CountedEntry(*object, leave, &inside);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(inside, 1) << static_cast<int>(leave);
    EXPECT_EQ(object->api_running_cnt.load(), 0) << static_cast<int>(leave);
  }
}

TEST(ApiRunningGuardTest, EntriesRunningAtOnceAreEachCounted) {
  qvai_interface_tag table{};
  auto object = std::make_shared<QVAI>(&table);
  // Stays alive to the end of the test: the nested entry raises the count from 1 to 2, and its
  // return brings it back to 1 rather than 0.
  ApiRunningGuard outer(*object);
  int32_t inside = 0;
  EXPECT_EQ(CountedEntry(*object, Leave::kReturn, &inside), 0);
  EXPECT_EQ(inside, 2);
  EXPECT_EQ(object->api_running_cnt.load(), 1);
}

TEST_F(QvaiTest, ANullTableOrHolderReachesNoObject) {
  qvai_interface_tag table{};
  auto object = std::make_shared<QVAI>(&table);
  QvaiHandleHolder empty_holder;
  QvaiHandleHolder holder{object};
  qvai_interface_tag without_holder{};
  qvai_interface_tag with_empty_holder{};
  with_empty_holder.handle_holder = &empty_holder;
  table.handle_holder = &holder;

  struct Case {
    const char* what;
    const qvai_interface_tag* table;
    QVAI* object;
  };
  // The way runs from the table through its holder to the object, and each of the first three
  // cases breaks it one step later.
  const Case cases[] = {
      {"null table", nullptr, nullptr},
      {"no holder", &without_holder, nullptr},
      {"empty holder", &with_empty_holder, nullptr},
      {"created table", &table, object.get()},
  };
  for (const Case& c : cases) {
    log().Clear();
    EXPECT_EQ(QvaiOfTable(c.table), c.object) << c.what;
    // The whole log is compared, so a failed lookup must write this one record and a successful
    // one must write nothing.
    const std::vector<std::string> expected =
        c.object == nullptr ? std::vector<std::string>{" aihndl is null pls check!!\n"}
                            : std::vector<std::string>{};
    EXPECT_EQ(log().Texts(), expected) << c.what;
  }
}

}  // namespace
}  // namespace qvai
