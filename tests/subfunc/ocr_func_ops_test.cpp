// The module's operator table.
#include <cstring>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

// Fills a table through ocr_func_get_ops and checks its functions, the returned pointer and a null
// argument. The table starts as 0xA5 bytes, so the nulls in reserved must have been written by the
// call.
TEST(OcrFuncOpsTest, FillsTheCallersSixteenEntries) {
  qvpipe::OperatorFunc table;
  std::memset(&table, 0xA5, sizeof(table));
  EXPECT_EQ(ocr_func_get_ops(&table), &table);
  EXPECT_EQ(table.init, &ocr_func_init);
  EXPECT_EQ(table.create, &ocr_func_create);
  EXPECT_EQ(table.control, &ocr_func_control);
  EXPECT_EQ(table.process, &ocr_func_process);
  EXPECT_EQ(table.destroy, &ocr_func_destroy);
  EXPECT_EQ(table.deinit, &ocr_func_deinit);
  for (void* entry : table.reserved) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(ocr_func_get_ops(nullptr), nullptr);
  EXPECT_EQ(table.deinit(), 0);
}

}  // namespace
}  // namespace subfunc_test
