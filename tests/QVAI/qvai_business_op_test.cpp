/*
 * Checks what a business operator gets from its base class when it overrides nothing, using
 * TestBusinessOp as the bare operator. A table of calls drives one loop that compares the status,
 * the use_options flag and the log of each default. Further tests cover the empty option parts,
 * the hand-over of background tasks to the host table, and the memory handle that lives exactly as
 * long as its operator. The last test builds the implementation object directly to check the order
 * of its teardown. The fixture's captured log is shared evidence, so tests clear it before the
 * step they measure.
 */
#include "business_op/qvai_business_op.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "business_op/business_base_impl.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_utils_mem.h"
#include "test_business_op.h"

namespace qvai {
namespace {

using qvai_test::QvaiTest;
using qvai_test::TestBusinessOp;

// One row of the defaults table. The operation text is the trace label and is also searched for in
// the status message and in the log record, so it must match the method's own spelling exactly.
struct BaseDefaultCase {
  const char* operation;
  // Not-supported defaults fail with Unimplemented; the others return OK.
  bool unimplemented;
  // The operation has a use_options argument, which the default clears.
  bool clears_use_options;
  // Makes the call on the given operator. The flag is passed by reference so that the loop can see
  // whether the default changed it; rows without such an argument leave it alone.
  std::function<qvpipe::Status(BusinessBase&, bool&)> call;
};

using OptionList = std::vector<BusinessOpOption>;
using ActiveList = std::vector<BusinessOpOption::OpActive>;
using CtrlList = std::vector<BusinessOpOption::OpCtrl>;

// Overloads share an operation name, so CheckInput, CheckInputV2 and DistributeInput each have
// four rows that differ only in the input type: raw data, a data list, a picture and a picture
// list.
const BaseDefaultCase kBaseDefaultCases[] = {
    {"SEG_Create", true, false,
     [](BusinessBase& op, bool&) {
       ActiveList actives;
       return op.SEG_Create(BusinessOpCreate(), actives);
     }},
    {"CreateV2", false, true,
     [](BusinessBase& op, bool& use) {
       OptionList options;
       return op.CreateV2(BusinessOpCreate(), options, use);
     }},
    {"CheckInput", true, false,
     [](BusinessBase& op, bool&) {
       ActiveList actives;
       // The cast selects the raw data overload. A bare nullptr would convert equally well to the
       // picture pointer and leave the call ambiguous.
       return op.CheckInput(static_cast<const void*>(nullptr), actives);
     }},
    {"CheckInputV2", false, true,
     [](BusinessBase& op, bool& use) {
       OptionList options;
       return op.CheckInputV2(static_cast<const void*>(nullptr), options, use);
     }},
    {"CheckInput", true, false,
     [](BusinessBase& op, bool&) {
       ActiveList actives;
       return op.CheckInput(BusinessBase::DataList{nullptr}, actives);
     }},
    {"CheckInputV2", false, true,
     [](BusinessBase& op, bool& use) {
       OptionList options;
       return op.CheckInputV2(BusinessBase::DataList{nullptr}, options, use);
     }},
    {"CheckInput", true, false,
     [](BusinessBase& op, bool&) {
       ActiveList actives;
       return op.CheckInput(static_cast<const qvvis_pic_v2_tag*>(nullptr), actives);
     }},
    {"CheckInputV2", false, true,
     [](BusinessBase& op, bool& use) {
       OptionList options;
       return op.CheckInputV2(static_cast<const qvvis_pic_v2_tag*>(nullptr), options, use);
     }},
    {"CheckInput", true, false,
     [](BusinessBase& op, bool&) {
       ActiveList actives;
       return op.CheckInput(BusinessBase::PictureList{nullptr}, actives);
     }},
    {"CheckInputV2", false, true,
     [](BusinessBase& op, bool& use) {
       OptionList options;
       return op.CheckInputV2(BusinessBase::PictureList{nullptr}, options, use);
     }},
    {"PostCreate", false, false,
     [](BusinessBase& op, bool&) {
       CtrlList controls;
       return op.PostCreate(BusinessOpOption::OpActive(), controls);
     }},
    {"PostCreateV2", false, true,
     [](BusinessBase& op, bool& use) {
       BusinessOpOption::OpActive active;
       OptionList options;
       return op.PostCreateV2(active, options, use);
     }},
    {"PostCreateList", false, false,
     [](BusinessBase& op, bool&) {
       OptionList options;
       // A list with one default-built activation, so the default is called with something in the
       // list and not with an empty one.
       return op.PostCreateList(ActiveList(1), options);
     }},
    {"PostDestroy", false, false,
     [](BusinessBase& op, bool&) {
       BusinessOpOption::OpActive active;
       OptionList options;
       return op.PostDestroy(active, options);
     }},
    {"PostDestroyList", false, false,
     [](BusinessBase& op, bool&) {
       OptionList options;
       return op.PostDestroyList(ActiveList(1), options);
     }},
    {"DistributeInput", true, false,
     [](BusinessBase& op, bool&) {
       InputDistribution distribution;
       return op.DistributeInput(static_cast<const void*>(nullptr), distribution);
     }},
    {"DistributeInput", true, false,
     [](BusinessBase& op, bool&) {
       std::vector<InputDistribution> distributions;
       return op.DistributeInput(BusinessBase::DataList{nullptr}, distributions);
     }},
    {"DistributeInput", true, false,
     [](BusinessBase& op, bool&) {
       InputDistribution distribution;
       return op.DistributeInput(static_cast<const qvvis_pic_v2_tag*>(nullptr), distribution);
     }},
    {"DistributeInput", true, false,
     [](BusinessBase& op, bool&) {
       std::vector<InputDistribution> distributions;
       return op.DistributeInput(BusinessBase::PictureList{nullptr}, distributions);
     }},
    {"DistributeCtrl", true, false,
     [](BusinessBase& op, bool&) {
       CtrlList controls;
       return op.DistributeCtrl(0x8012, nullptr, controls);
     }},
    {"DistributeCtrlV2", false, true,
     [](BusinessBase& op, bool& use) {
       OptionList options;
       return op.DistributeCtrlV2(0x8012, nullptr, options, use);
     }},
};

TEST_F(QvaiTest, OperationsLeftToTheBaseLogAtTraceAndAnswerTheirDefault) {
  TestBusinessOp op;
  for (const BaseDefaultCase& c : kBaseDefaultCases) {
    SCOPED_TRACE(c.operation);
    // The log is compared as a whole further down, so records of the previous row have to go
    // first.
    log().Clear();
    // Starts as true because the default under test clears it; starting at false, a default that
    // left the flag alone would pass too.
    bool use_options = true;
    const qvpipe::Status status = c.call(op, use_options);
    if (c.unimplemented) {
      EXPECT_EQ(status.code(), -12);
      // rfind with position 0 looks only at the start of the text, so 0 means that the message
      // begins with this phrase.
      EXPECT_EQ(status.message().rfind("Type not supported!", 0), 0u) << status.message();
      // The colon after the name keeps similar names apart: "at CheckInput:" is not found in a
      // message that says "at CheckInputV2:".
      EXPECT_NE(status.message().find(std::string("not supported! at ") + c.operation + ":"),
                std::string::npos)
          << status.message();
    } else {
      EXPECT_TRUE(status.ok()) << status;
    }
    // For CreateV2 the flag must have gone from true to false; for SEG_Create, which has no such
    // argument, it must still be true.
    EXPECT_EQ(use_options, !c.clears_use_options);
    // Comparing the complete list also proves that the default logs exactly one record, whether it
    // succeeds or fails.
    EXPECT_EQ(log().Texts(),
              std::vector<std::string>{" " + std::string(c.operation) + "  not supported!\n"});
  }
}

TEST(BusinessOpOptionTest, EachKindCarriesADefaultOfTheOtherPart) {
  const BusinessOpOption option;
  // The activation part of a control option: no operator, every camera, no action.
  EXPECT_TRUE(option.op_active.op_name.empty());
  EXPECT_EQ(option.op_active.param, nullptr);
  EXPECT_EQ(option.op_active.camera_id, -1);
  EXPECT_EQ(option.op_active.action, 0);
  EXPECT_EQ(option.op_active.op_hndl, nullptr);
  // The control part of an activation option: no operator, command 0.
  EXPECT_TRUE(option.op_ctrl.op_name.empty());
  EXPECT_EQ(option.op_ctrl.cmd, 0);
  EXPECT_EQ(option.op_ctrl.op_param, nullptr);
  EXPECT_EQ(option.op_ctrl.ret, 0);
  EXPECT_FALSE(option.op_ctrl.done);
}

TEST_F(QvaiTest, TheBaseHasNoOperatorApiOrPreProcessCallbacks) {
  TestBusinessOp op;
  EXPECT_TRUE(op.GetOpApiCbMap().empty());
  EXPECT_TRUE(op.GetPreProcessCbMap().empty());
  // Unlike the defaults in the table above, these two getters must not log anything.
  EXPECT_TRUE(log().Texts().empty());
}

struct RecordedTask {
  qvai_interface_tag* table = nullptr;
  const qvai_async_task_func_info_tag* task = nullptr;
};
// Lives outside the test because the table entry is a plain function pointer, which can't carry
// captured state.
RecordedTask recorded_task;

// Returns 7 so that the test can tell the host's own answer, passed back through AddAsyncTask,
// from an ordinary 0.
int RecordAsyncTask(qvai_interface_tag* table, const qvai_async_task_func_info_tag* task) {
  recorded_task = RecordedTask{table, task};
  return 7;
}

TEST_F(QvaiTest, AsyncTasksGoToEntryNineteenOfTheKeptTable) {
  TestBusinessOp op;
  EXPECT_EQ(op.GetQvaiInterface(), nullptr);
  qvai_interface_tag table{};
  table.AsyncProcessTaskFunc = &RecordAsyncTask;
  EXPECT_EQ(op.SetQvaiInterface(&table), 0);
  EXPECT_EQ(op.GetQvaiInterface(), &table);
  qvai_async_task_func_info_tag task{};
  // Forgets an earlier recording, so the pointers compared below can only come from this call.
  recorded_task = RecordedTask();
  EXPECT_EQ(op.AddAsyncTask(&task), 7);
  EXPECT_EQ(recorded_task.table, &table);
  // The address is compared and not the contents: the helper must pass on the caller's record
  // itself.
  EXPECT_EQ(recorded_task.task, &task);
}

// The memory handles of the SDK by name, with their debug flag and type.
struct MemRow {
  int debug;
  int mem_type;
};
// Asks twice: the first call, with no row buffer, only yields the number of handles, and the
// second fills a buffer of that size. The loop uses the count as the second call left it.
std::vector<std::pair<std::string, MemRow>> MemRows() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  std::vector<std::pair<std::string, MemRow>> named;
  for (int i = 0; i < count; ++i) {
    named.emplace_back(rows[i].name, MemRow{rows[i].debug, rows[i].memType});
  }
  return named;
}

// Counts instead of answering yes or no, since several operators can be alive and their handles
// share one name.
int RowsNamed(const std::string& name) {
  int found = 0;
  for (const auto& row : MemRows()) found += row.first == name ? 1 : 0;
  return found;
}

TEST_F(QvaiTest, EveryBusinessOperatorOwnsAnAccountedHostMemoryHandle) {
  // The baseline makes the test independent of handles that already exist under this name. With 2
  // before, it expects 3 inside the block and 2 after it.
  const int before = RowsNamed("BusinessBase_Impl_mem");
  {
    TestBusinessOp op;
    int rows = 0;
    for (const auto& row : MemRows()) {
      if (row.first != "BusinessBase_Impl_mem") continue;
      ++rows;
      EXPECT_EQ(row.second.debug, 1);
      EXPECT_EQ(row.second.mem_type, 0);
    }
    EXPECT_EQ(rows, before + 1);
  }
  EXPECT_EQ(RowsNamed("BusinessBase_Impl_mem"), before);
}

TEST_F(QvaiTest, TheImplementationStopsItsPoolBeforeItDropsItsMemoryHandle) {
  // Built without an operator around it, so the test can put in a pool and choose the moment of
  // destruction.
  auto impl = std::make_unique<BusinessBase::Impl>();
  ASSERT_NE(impl->mem_hndl, nullptr);
  impl->worker_pool = std::make_unique<ThreadPool>(1);
  ASSERT_TRUE(impl->worker_pool->Start().ok());
  // Drops the records of creation and pool start, so both texts searched for below stem from the
  // reset.
  log().Clear();
  impl.reset();
  const std::string all = log().AllText();
  const size_t pool_gone = all.find("Monitor thread delete ok!");
  const size_t handle_gone = all.find("Delete mem handle: ");
  ASSERT_NE(pool_gone, std::string::npos) << all;
  ASSERT_NE(handle_gone, std::string::npos) << all;
  // Positions in the joined log text stand for time. The pool's message must come first, or its
  // threads could outlive the handle.
  EXPECT_LT(pool_gone, handle_gone) << all;
}

}  // namespace
}  // namespace qvai
