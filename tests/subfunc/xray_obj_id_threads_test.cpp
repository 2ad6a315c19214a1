// Two object-to-attribute filters on two threads share the identifier
// sequence without handing out an identifier twice.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "qv_test/xray_inputs.h"
#include "subfunc_registry.h"
#include "subfunc_xray/xray_obj2attr.h"

namespace {

// The identifiers `rounds` frames of `items` items each were given.
std::vector<int32_t> RunFrames(FuncBase* func, int rounds, int items, std::atomic<int>* ready) {
  void* record = func->AllocOutputMem();
  EXPECT_NE(record, nullptr);
  if (record == nullptr) return {};
  qvpipe::OperatorDataMap output;
  // The deleter calls back into func, so the filter has to outlive this map; the map is local and
  // gives the record back before the thread ends.
  output["filter.od_out"] =
      std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
  // The items are identical, so the filter's counter is the sole source of difference between
  // payloads.
  std::vector<qvpipe_od_object_t> objects(static_cast<size_t>(items),
                                          qv_test::XrayObject({0, 0, 4, 4}, 1, 0.5f));
  qv_test::LoaderInput input;
  input.Put("od_out", qv_test::XrayOdRecord(objects, 52));
  std::vector<int32_t> ids;
  auto* out = static_cast<qvpipe_output_od_t*>(record);
  // Both threads start handing out identifiers at the same moment.
  ready->fetch_add(1);
  while (ready->load() < 2) std::this_thread::yield();
  // Rounds write into the same record, so the identifiers are copied out before the next Process
  // overwrites them.
  for (int r = 0; r < rounds; ++r) {
    EXPECT_EQ(func->Process(input.map(), output), 0);
    // No bag list is given, so the items are in the single default bag.
    for (int32_t i = 0; i < out->objects[0].attr_num; ++i) {
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out->objects[0].attr_array[i]);
      ids.push_back(static_cast<const XrayObjAttrPayload*>(attr->payload)->id);
    }
  }
  return ids;
}

constexpr int kRounds = 400;

TEST(XrayObjIdThreadsTest, TwoInstancesNeverShareAnIdentifier) {
  // The limit of 64 equals the items per frame, so none is dropped.
  const std::string config = R"({"alg_params": {"max_bag_num": 1, "max_obj_num": 64}})";
  std::unique_ptr<FuncBase> first(FindSubfuncFactory("SUBFUNC_XRAY_OBJ2ATTR")());
  std::unique_ptr<FuncBase> second(FindSubfuncFactory("SUBFUNC_XRAY_OBJ2ATTR")());
  ASSERT_EQ(first->ReadConfig(config), 0);
  ASSERT_EQ(second->ReadConfig(config), 0);
  std::vector<int32_t> first_ids, second_ids;
  std::atomic<int> ready{0};
  std::thread one([&] { first_ids = RunFrames(first.get(), kRounds, 64, &ready); });
  std::thread two([&] { second_ids = RunFrames(second.get(), kRounds, 64, &ready); });
  // Both joins come before the vectors are read, as the threads write them without a lock.
  one.join();
  two.join();
  // A set keeps one copy of equal values, so its size matches the sum of both lists only if no
  // identifier was given twice.
  std::set<int32_t> all(first_ids.begin(), first_ids.end());
  all.insert(second_ids.begin(), second_ids.end());
  EXPECT_EQ(all.size(), first_ids.size() + second_ids.size());
  // Expects 400 * 64 = 25600; without this check, two empty lists would pass the comparison above.
  EXPECT_EQ(first_ids.size(), static_cast<size_t>(kRounds) * 64u);
}

}  // namespace
