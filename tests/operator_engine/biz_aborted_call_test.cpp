// Steps after a call that a sibling step cut short: whatever a step keeps
// from a call's work records is gone when the next call starts, so the next
// call ends as it would for a fresh step. Every step of the library, fed by
// the real loader, ends its call on a detection record of the real
// container.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "biz_step_table.h"
#include "biz_text_split_fixture.h"
#include "business_steps/biz_base.h"
#include "containers/mem_base.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "engine_test_doubles.h"
#include "qv_test/loader_inputs.h"
#include "records/qvpipe_output_records.h"

namespace biz_aborted_call_test {

// A step after the tested one whose PreProcess fails the first call when
// `fail_first`.
class Sibling : public BizBASE {
 public:
  explicit Sibling(bool fail_first) : fail_first_(fail_first) {}
  void StartCall() override { ++calls_; }
  int32_t PreProcess(std::vector<item_in_t>& items) override {
    (void)items;
    return fail_first_ && calls_ == 1 ? -7 : 0;
  }

 private:
  bool fail_first_;
  int calls_ = 0;
};

// A picture of `width` x `height` with three planes of real memory (the
// loader's test picture has marker addresses), every sample `value`.
std::shared_ptr<qvvis_pic_v2_t> RealPicture(int32_t width, int32_t height, uint8_t value) {
  struct Owner {
    qvvis_pic_v2_t picture;
    std::vector<uint8_t> samples;
  };
  auto owner = std::make_shared<Owner>();
  owner->picture = *qv_test::LoaderPicture(width, height, 0);
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  owner->samples.assign(3 * plane, value);
  uint8_t* base = owner->samples.data();
  owner->picture.buffer_addr1.addr1 = base;
  owner->picture.buffer_addr1.addr2 = base + plane;
  owner->picture.buffer_addr1.addr3 = base + 2 * plane;
  owner->picture.buffer_addr2 = owner->picture.buffer_addr1;
  return std::shared_ptr<qvvis_pic_v2_t>(owner, &owner->picture);
}

using Rect = std::tuple<int, int, int, int>;

// One object of the output record as a reader sees it.
struct ObjectView {
  Rect rect;
  int32_t coarse_type;
  int32_t sub_type;
  float confidence;
  const void* source_info;
  bool operator==(const ObjectView& o) const {
    return rect == o.rect && coarse_type == o.coarse_type && sub_type == o.sub_type &&
           confidence == o.confidence && source_info == o.source_info;
  }
};

// What the second call leaves: the loader's work records and the output
// record after the step's end of the call.
struct CallEnd {
  int32_t collected = 0;
  std::vector<Rect> items;
  int32_t result = 0;
  std::vector<ObjectView> objects;
  bool operator==(const CallEnd& o) const {
    return collected == o.collected && items == o.items && result == o.result &&
           objects == o.objects;
  }
};

class BizAbortedCallTest : public text_split_test::TextSplitTest {
 protected:
  // An input of one picture and `count` detections.
  static qv_test::LoaderInput Input(int count) {
    std::vector<qvpipe_od_object_t> objects;
    for (int k = 0; k < count; ++k) {
      const auto x = static_cast<int16_t>(4 + 12 * k);
      objects.push_back(qv_test::OdObject(qvpipe_rect_s16_t{x, 4, static_cast<int16_t>(x + 9), 14},
                                          k, 0.5f + 0.125f * static_cast<float>(k)));
    }
    qv_test::LoaderInput input;
    input.Put("frame", RealPicture(64, 32, 128)).Put("od_out", qv_test::OdRecord(objects));
    return input;
  }

  // The step `name` over a call of three detections (cut short by its
  // sibling when `abort_first`, left out otherwise) and then `second`.
  CallEnd Run(const std::string& name, bool abort_first, const qv_test::LoaderInput& second) {
    CallEnd end;
    std::shared_ptr<BizBASE> step = biz_test::MakeTableStep(name, resource_);
    if (step == nullptr) return end;
    auto model = std::make_shared<engine_test::TestModel>();
    model->SetBatchSize(8);
    std::shared_ptr<DataloaderBASE> loader =
        CreateOperatorInstance<DataloaderBASE>("DataloaderCOMMON", nullptr);
    EXPECT_NE(loader, nullptr);
    if (loader == nullptr) return end;
    loader->SetModel(model);
    loader->SetBizList({step, std::make_shared<Sibling>(abort_first)});
    if (abort_first) {
      // Its input is gone when the next call comes, as a host's would be.
      const qv_test::LoaderInput first = Input(3);
      EXPECT_NE(loader->CollectItems({first.map()}), 0) << name;
    }
    end.collected = loader->CollectItems({second.map()});
    for (const item_in_t& item : loader->GetItems()) {
      end.items.emplace_back(item.rect.ul.x, item.rect.ul.y, item.rect.lr.x, item.rect.lr.y);
    }
    std::shared_ptr<MemBASE> container = CreateOperatorInstance<MemBASE>("MemODATTRSINT", nullptr);
    rapidjson::Document params;
    params.Parse(R"({"obj_num": 8, "polygon_pts_number": 4, "attr_num": 1})");
    container->ReadParams(params);
    void* made = container->AllocMem();
    auto* record = static_cast<qvpipe_output_od_t*>(made);
    // The call's own detections, as the container writes them.
    item_alg_t entry;
    entry.od_result = std::make_shared<item_od_out_t>();
    entry.od_result->objs.resize(2);
    for (int k = 0; k < 2; ++k) {
      item_od_obj_t& found = entry.od_result->objs[static_cast<size_t>(k)];
      found = item_od_obj_t{};
      found.rect = qvivs_image_rect_t{{static_cast<int16_t>(2 + 20 * k), 2},
                                      {static_cast<int16_t>(12 + 20 * k), 12}};
      found.label = k;
      found.confidence = 0.75f;
    }
    container->ClearMem(made);
    container->GetResultFromItem(entry, made);
    std::vector<void*> outputs{made};
    end.result = step->PostProcessWithQvpipe(outputs);
    for (int32_t i = 0; i < record->num; ++i) {
      const qvpipe_od_object_t& o = record->objects[i];
      end.objects.push_back(ObjectView{Rect{o.rect.left, o.rect.top, o.rect.right, o.rect.bottom},
                                       o.coarse_type, o.sub_type, o.confidence, o.source_info});
    }
    EXPECT_EQ(container->FreeMem(made), 0);
    return end;
  }
};

// A call of three work records cut short, then a call of one: every step
// ends the second call as a fresh step does (the gauge steps appended the
// three of the cut call too, their sources pointing into its freed input).
TEST_F(BizAbortedCallTest, NextCallEndsAsForAFreshStep) {
  const std::vector<std::string> names = biz_test::StepNames();
  for (const char* needed : {"Biz2RDODGAGE", "BizADDFEATINFO", "BizROIFILTER"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  }
  const qv_test::LoaderInput second = Input(1);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (name == biz_test::kStepNeedingAModel) continue;
    const CallEnd fresh = Run(name, false, second);
    const CallEnd after_abort = Run(name, true, second);
    EXPECT_TRUE(after_abort == fresh)
        << "objects " << after_abort.objects.size() << " vs " << fresh.objects.size() << ", items "
        << after_abort.items.size() << " vs " << fresh.items.size();
    TakeLines();
  }
}

// The gauge steps' own reading of that second call: one appended object,
// the second input's detection.
TEST_F(BizAbortedCallTest, GaugeStepsAppendOnlyTheCallsOwnItems) {
  const qv_test::LoaderInput second = Input(1);
  const auto* input =
      static_cast<const qvpipe_output_od_t*>(second.map().at("producer.od_out").get());
  const CallEnd gauge = Run("Biz2RDODGAGE", true, second);
  ASSERT_EQ(gauge.objects.size(), 3u);
  EXPECT_EQ(gauge.objects[2].rect, (Rect{4, 4, 13, 14}));
  EXPECT_EQ(gauge.objects[2].coarse_type, 35);
  const CallEnd feature = Run("BizADDFEATINFO", true, second);
  ASSERT_EQ(feature.objects.size(), 3u);
  EXPECT_EQ(feature.objects[2].source_info, &input->objects[0]);
}

}  // namespace biz_aborted_call_test
