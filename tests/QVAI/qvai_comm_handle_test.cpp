#include "qvai_comm_handle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/utility_log_capture.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_debug.h"

namespace qvai {
namespace {

using qvai_test::QvaiTest;

// The record of a deleter: its text item, then the handle.
std::string DeleteRecord(const std::string& text, const void* handle) {
  std::ostringstream record;
  record << " " << text << " " << handle << "\n";
  return record.str();
}

struct SharedHandleCase {
  const char* what;
  std::function<std::shared_ptr<void>()> make;
  std::function<std::shared_ptr<void>()> make_refused;
  const char* delete_text;
};

std::shared_ptr<void> MakeQue(int capacity) {
  qvivs_sdk_osa_que_create_prm_s param{};
  param.maxElemCnt = capacity;
  std::snprintf(param.name, sizeof(param.name), "comm_que");
  return CommCreateQue(param);
}

std::shared_ptr<void> MakeMem(int mem_type) {
  qvivs_sdk_utils_mem_create_s param{};
  param.debug = 1;
  std::snprintf(param.name, sizeof(param.name), "comm_mem");
  param.memType = mem_type;
  return CommCreateMemHndl(param);
}

const SharedHandleCase kSharedHandleCases[] = {
    {"queue", [] { return MakeQue(4); }, [] { return MakeQue(0); }, " Delete que handle:"},
    {"memory handle", [] { return MakeMem(0); }, [] { return MakeMem(99); }, "Delete mem handle: "},
};

// The SDK's stop at the end of each test fails while a queue or memory
// handle is left: every handle made here is deleted.
TEST_F(QvaiTest, ARefusedCreationGivesAnEmptyPointerAndNoRecord) {
  for (const SharedHandleCase& c : kSharedHandleCases) {
    log().Clear();
    EXPECT_EQ(c.make_refused(), nullptr) << c.what;
    EXPECT_TRUE(log().Texts().empty()) << c.what;
  }
}

TEST_F(QvaiTest, TheLastCopyDeletesTheHandleOnce) {
  for (const SharedHandleCase& c : kSharedHandleCases) {
    log().Clear();
    std::shared_ptr<void> first = c.make();
    ASSERT_NE(first, nullptr) << c.what;
    void* handle = first.get();
    std::shared_ptr<void> second = first;
    first.reset();
    EXPECT_TRUE(log().Texts().empty()) << c.what;
    second.reset();
    EXPECT_EQ(log().Texts(), std::vector<std::string>{DeleteRecord(c.delete_text, handle)})
        << c.what;
  }
}

TEST_F(QvaiTest, AFailingMemoryHandleDeleteIsAnAssertLine) {
  std::shared_ptr<void> mem = MakeMem(0);
  ASSERT_NE(mem, nullptr);
  // A block never freed makes the accounting handle's delete fail.
  void* block = QVIVS_SDK_Utils_Mem_CallocCpu(static_cast<qvivs_sdk_utils_mem_hdl>(mem.get()), 16);
  ASSERT_NE(block, nullptr);
  void* handle = mem.get();
  qv_test::UtilityLogCapture sdk;
  mem.reset();
  EXPECT_EQ(log().Texts(), std::vector<std::string>{DeleteRecord("Delete mem handle: ", handle)});
  int asserts = 0;
  for (const qv_test::UtilityLogLine& line : sdk.Lines()) {
    if (!qv_test::UtilityLogCapture::MatchesLike(line.text, "[qvai] ASSERT (operator()|%d)\r\n")) {
      continue;
    }
    ++asserts;
    EXPECT_EQ(line.type, 0);
    EXPECT_EQ(line.colour, 1);
  }
  EXPECT_EQ(asserts, 1) << sdk.Text();
  // The host back-end's blocks are plain heap blocks, which the handle's
  // delete reports but does not take back.
  std::free(block);
}

// How many gets the queue has seen, from its listing row.
int QueGetTotal(void* queue, const std::string& name) {
  qv_test::UtilityLogCapture sdk;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  QVIVS_SDK_Osa_QueDebug(queue, &prm);
  for (const std::string& line : sdk.Texts()) {
    if (line.find("|" + name + " ") == std::string::npos) continue;
    // |Id|Name|QLen|Count|Put Total|Ok|Fail|Get Total|...
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line.substr(line.find('|')));
    while (std::getline(in, cell, '|')) cells.push_back(cell);
    if (cells.size() > 8) return std::atoi(cells[8].c_str());
  }
  return -1;
}

TEST_F(QvaiTest, AFailingQueueDeleteIsAnAssertLine) {
  std::shared_ptr<void> queue = MakeQue(1);
  ASSERT_NE(queue, nullptr);
  auto* raw = static_cast<qvivs_sdk_osa_que_hdl>(queue.get());
  // A thread waiting on the queue makes its delete fail.
  std::thread waiter([raw] {
    void* item = nullptr;
    QVIVS_SDK_Osa_QueGet(raw, &item, -1);
  });
  ASSERT_TRUE(qvai_test::WaitUntil([&] { return QueGetTotal(raw, "comm_que") == 1; }));
  qv_test::UtilityLogCapture sdk;
  queue.reset();
  EXPECT_EQ(log().Texts(), std::vector<std::string>{DeleteRecord(" Delete que handle:", raw)});
  EXPECT_EQ(sdk.Count("[qvai] ASSERT (operator()|"), 1) << sdk.Text();
  EXPECT_TRUE(sdk.HasLineLike("[qvai] ASSERT (operator()|%d)\r\n")) << sdk.Text();
  // The refused delete left the queue usable: release the waiter, then delete.
  int item = 0;
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(raw, &item, -1), 0);
  waiter.join();
  EXPECT_EQ(QVIVS_SDK_Osa_QueDelete(raw), 0);
}

}  // namespace
}  // namespace qvai
