// Region coverage: regions set by command 9, the share of each region that
// the segmentation mask covers, and the refused commands and frames.
#include "subfunc_retail/subfunc_region_percent.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "records/qvivs_region_cfg.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_region_coverage.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_retail::SubfuncRegionPercent;

// A coordinate of 1024 stands for the far edge of the mask, so on a 512-wide mask 512 lands on
// column 256 and 20 on column 10.
struct Square {
  int32_t id;
  int16_t left, top, right, bottom;  // on the 1024 grid
};

// A region command over axis-aligned rectangles.
class RegionCommand {
 public:
  // The item vector gets its final size before its address is stored, because cfg_ points into it.
  // A copied command would still point at the items of the one it was copied from.
  explicit RegionCommand(const std::vector<Square>& squares) : items_(squares.size()) {
    for (size_t i = 0; i < squares.size(); ++i) {
      const Square& s = squares[i];
      RegionItem& item = items_[i];
      item.region_id = s.id;
      item.point_num = 4;
      item.points[0] = {s.left, s.top};
      item.points[1] = {s.right, s.top};
      item.points[2] = {s.right, s.bottom};
      item.points[3] = {s.left, s.bottom};
    }
    // An empty list becomes a null pointer with count 0, which is the form that clears the
    // regions.
    cfg_.region_item = items_.empty() ? nullptr : items_.data();
    cfg_.region_num = static_cast<int32_t>(items_.size());
  }
  qvivs_region_cfg_t* get() { return &cfg_; }
  // Lets a test spoil one entry in place. Adding or removing entries here would leave region_item
  // and region_num out of step with the vector.
  std::vector<RegionItem>& items() { return items_; }

 private:
  std::vector<RegionItem> items_;
  qvivs_region_cfg_t cfg_{};
};

// One segmentation frame and one output record for a sub-function.
class CoverageFrame {
 public:
  // Labels start as background, and the records are chained by pointer: os_ to mask_ to labels_.
  // The sub-function is borrowed and must outlive the frame, since the destructor hands the output
  // record back to it.
  CoverageFrame(SubfuncRegionPercent* func, int32_t height, int32_t width)
      : func_(func), labels_(static_cast<size_t>(height * width), 0) {
    mask_.width = width;
    mask_.height = height;
    mask_.stride = width;
    mask_.data = labels_.data();
    os_.mask = &mask_;
    record_ = func_->AllocOutputMem();
  }
  ~CoverageFrame() { func_->ReleaseOutputMem(record_); }

  // Marks rows [top, bottom) x columns [left, right) as foreground.
  void Mark(int top, int left, int bottom, int right) {
    // There is no bounds check, and the row step is the current mask width, so rectangles must lie
    // inside the mask and be marked before a test alters its shape.
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) labels_[static_cast<size_t>(y * mask_.width + x)] = 3;
    }
  }
  int Run() {
    // The shared pointers carry empty deleters because the frame owns the records and reuses them
    // over several runs. The null "plain" entry checks that a stream with an unrelated name is
    // passed over rather than refused.
    qvpipe::OperatorDataMap input;
    qvpipe::OperatorDataMap output;
    input["seg.os_out"] = std::shared_ptr<void>(&os_, [](void*) {});
    input["plain"] = nullptr;
    output["filter.func_out"] = std::shared_ptr<void>(record_, [](void*) {});
    return func_->Process(input, output);
  }
  qvpipe_output_func_ocr_t* out() { return static_cast<qvpipe_output_func_ocr_t*>(record_); }
  // Follows the pointers wired in by AllocOutputMem. The index is not compared with obj_num, so a
  // test that cares about the count has to check it first.
  const qvpipe_region_coverage_t& block(int i) {
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out()->objects[i].attr_array[0]);
    return *static_cast<const qvpipe_region_coverage_t*>(attr->payload);
  }
  // Changes only what the mask claims to be; the label buffer keeps the size it was built with.
  qvpipe_seg_mask_t& mask() { return mask_; }

 private:
  SubfuncRegionPercent* func_;
  std::vector<uint8_t> labels_;
  qvpipe_seg_mask_t mask_{};
  qvpipe_output_os_t os_{};
  void* record_ = nullptr;
};

// Height comes first, as in the frame constructor: 40 and 30 give mask_h 40 and mask_w 30.
std::string SizeConfig(int h, int w) {
  return R"({"alg_params": {"mask_h": )" + std::to_string(h) + R"(, "mask_w": )" +
         std::to_string(w) + "}}";
}

// Each mask side is an integer from 1 to 8192; a side refused for its type
// or its range keeps 512 with a line naming it, the other side is read.
TEST_F(SubfuncTest, RegionCoverageMaskSidesOfAnotherTypeOrRangeKeep512) {
  // The refused sides are listed in the order their lines are logged, mask_h before mask_w,
  // because the whole log is compared.
  struct Case {
    const char* params;
    int32_t h, w;
    std::vector<const char*> refused;
  };
  // The rows cover both ends of the range, 1 and 8192, and the values just outside, 0 and 8193.
  // The value 32.0 is refused although it is whole, as JSON reads it as a floating-point number.
  const Case cases[] = {
      {R"({"mask_h": 64, "mask_w": 32})", 64, 32, {}},
      {R"({"mask_h": "64", "mask_w": 32})", 512, 32, {"mask_h"}},
      {R"({"mask_h": 64, "mask_w": 32.0})", 64, 512, {"mask_w"}},
      {R"({"mask_h": 0, "mask_w": 8193})", 512, 512, {"mask_h", "mask_w"}},
      {R"({"mask_h": 8192, "mask_w": 1})", 8192, 1, {}},
      {R"({"mask_h": [64], "mask_w": null})", 512, 512, {"mask_h", "mask_w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    SubfuncRegionPercent func;
    log_.Clear();
    // A refused side does not fail the call: the result is still 0 and only the log tells of it.
    ASSERT_EQ(func.ReadConfig(std::string(R"({"alg_params": )") + c.params + "}"), 0);
    std::vector<LogLine> lines;
    for (const char* side : c.refused) {
      lines.push_back({"Error", std::string("[ReadConfig] ") + side +
                                    " must be an integer from 1 to 8192, keeping 512\n"});
    }
    EXPECT_EQ(Lines(), lines);
    // The sides in force: a whole-grid region over a foreground mask of
    // exactly that size reads full.
    RegionCommand whole({{7, 0, 0, 1024, 1024}});
    ASSERT_EQ(func.Control(9, whole.get()), 0);
    CoverageFrame frame(&func, c.h, c.w);
    frame.Mark(0, 0, c.h, c.w);
    ASSERT_EQ(frame.Run(), 0);
    const float pixels = static_cast<float>(c.h) * static_cast<float>(c.w);
    // The ratio is foreground pixels over region pixels plus one, so a full 64 x 32 region reads
    // 2048 / 2049 and not 1.
    EXPECT_FLOAT_EQ(frame.block(0).ratio, pixels / (pixels + 1.0f));
  }
}

TEST_F(SubfuncTest, RegionCoverageRecordLayout) {
  SubfuncRegionPercent func;
  void* record = func.AllocOutputMem();
  ASSERT_NE(record, nullptr);
  const auto* out = static_cast<const qvpipe_output_func_ocr_t*>(record);
  EXPECT_EQ(out->service_type, 5);
  EXPECT_EQ(out->obj_num, 0);
  // All 100 slots must have their attribute and payload in place before any frame is run, since
  // CoverageFrame::block follows them without a null check.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(out->objects[i].attr_num, 1);
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out->objects[i].attr_array[0]);
    EXPECT_EQ(attr->struct_type, 6u);
    EXPECT_EQ(attr->label, 75);
    ASSERT_NE(attr->payload, nullptr);
  }
  EXPECT_EQ(func.ReleaseOutputMem(record), 0);
}

TEST_F(SubfuncTest, RegionCoverageRatiosPerRegion) {
  SubfuncRegionPercent func;
  ASSERT_EQ(func.ReadConfig(SizeConfig(512, 512)), 0);
  CoverageFrame frame(&func, 512, 512);
  // Before any command nothing is reported.
  frame.out()->obj_num = 77;
  // The 77 planted above shows that the count is written even when there are no regions, and not
  // left over from an earlier frame.
  ASSERT_EQ(frame.Run(), 0);
  EXPECT_EQ(frame.out()->obj_num, 0);

  // Region 31: rows and columns 0-255 (65536 pixels); region 32, painted
  // later, takes over rows 0-9 x columns 0-9 (100 pixels); region 33 the
  // whole mask apart from what the others hold.
  RegionCommand command({{33, 0, 0, 1024, 1024}, {31, 0, 0, 512, 512}, {32, 0, 0, 20, 20}});
  ASSERT_EQ(func.Control(9, command.get()), 0);
  frame.Mark(0, 0, 10, 10);      // all of region 32
  frame.Mark(200, 0, 256, 256);  // 56 rows of region 31
  frame.Mark(300, 300, 310, 310);
  ASSERT_EQ(frame.Run(), 0);
  ASSERT_EQ(frame.out()->obj_num, 3);
  // Results come in the order of the command, not sorted by id: 33, 31, 32.
  EXPECT_EQ(frame.block(0).region_id, 33);
  // Only the 10 x 10 patch at row 300 counts here. The region keeps 262144 - 65536 = 196608
  // pixels, which gives 100 / 196609.
  EXPECT_FLOAT_EQ(frame.block(0).ratio, 100.0f / (512 * 512 - 65536 + 1));
  EXPECT_EQ(frame.block(1).region_id, 31);
  // The 100 marked pixels in the corner belong to region 32, so they are missing from both parts
  // of this ratio: 14336 / 65437.
  EXPECT_FLOAT_EQ(frame.block(1).ratio, 56.0f * 256 / (65536 - 100 + 1));
  EXPECT_EQ(frame.block(2).region_id, 32);
  // All 100 pixels are foreground: 100 / 101 = 0.990099.
  EXPECT_FLOAT_EQ(frame.block(2).ratio, 0.990099f);
  // Words 2 and 4 of the value block.
  const auto* words = reinterpret_cast<const int32_t*>(&frame.block(2));
  // Index 2 is byte offset 8, so this pins where the id lies in the record and not just its member
  // name.
  EXPECT_EQ(words[2], 32);

  // Count 0 clears the regions.
  RegionCommand none({});
  ASSERT_EQ(func.Control(9, none.get()), 0);
  ASSERT_EQ(frame.Run(), 0);
  EXPECT_EQ(frame.out()->obj_num, 0);
}

TEST_F(SubfuncTest, RegionCoverageFullSquareCoversTheMask) {
  SubfuncRegionPercent func;
  ASSERT_EQ(func.ReadConfig("{}"), 0);  // 512 x 512 by default
  CoverageFrame frame(&func, 512, 512);
  frame.Mark(0, 0, 512, 512);
  RegionCommand command({{7, 0, 0, 1024, 1024}});
  ASSERT_EQ(func.Control(9, command.get()), 0);
  ASSERT_EQ(frame.Run(), 0);
  EXPECT_FLOAT_EQ(frame.block(0).ratio, 262144.0f / 262145.0f);
}

TEST_F(SubfuncTest, RegionCommandRefusalsKeepTheOldRegions) {
  SubfuncRegionPercent func;
  ASSERT_EQ(func.ReadConfig(SizeConfig(64, 64)), 0);
  CoverageFrame frame(&func, 64, 64);
  frame.Mark(0, 0, 64, 64);
  // Covers the whole mask with its own id, so a refused command that replaced even part of it
  // would change the id or the ratio checked in the loop.
  RegionCommand old({{5, 0, 0, 1024, 1024}});
  ASSERT_EQ(func.Control(9, old.get()), 0);

  std::vector<Square> many(129, Square{1, 0, 0, 100, 100});
  RegionCommand too_many(many);
  RegionCommand no_items({{1, 0, 0, 10, 10}});
  no_items.get()->region_item = nullptr;
  RegionCommand long_region({{1, 0, 0, 10, 10}, {2, 0, 0, 10, 10}});
  // The first entry is valid and the second is not, so the entries have to be checked before the
  // old regions are touched. The message's "region 1" is the index from zero; the id of that entry
  // is 2.
  long_region.items()[1].point_num = 31;
  struct Refusal {
    qvivs_region_cfg_t* cfg;
    std::string line;
  } refusals[] = {
      {nullptr, "region cfg is Null!\n"},
      {no_items.get(), "region num > 0 buf region is Null!\n"},
      {too_many.get(), "too many regions 129 > max region num 128!\n"},
      {long_region.get(), "region 1 point num 31 out of range 0..30!\n"},
  };
  for (const Refusal& refusal : refusals) {
    log_.Clear();
    EXPECT_EQ(func.Control(9, refusal.cfg), -2) << refusal.line;
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", refusal.line}}));
    ASSERT_EQ(frame.Run(), 0);
    ASSERT_EQ(frame.out()->obj_num, 1);
    EXPECT_EQ(frame.block(0).region_id, 5);
    EXPECT_FLOAT_EQ(frame.block(0).ratio, 4096.0f / 4097.0f) << refusal.line;
  }
  // 128 regions are accepted; 100 of them are reported, with a warning.
  SetLevel(ALG_LOG_WARNING);
  // All 128 entries share one id and one square, so repeated ids are accepted too.
  std::vector<Square> most(128, Square{9, 0, 0, 100, 100});
  RegionCommand accepted(most);
  EXPECT_EQ(func.Control(9, accepted.get()), 0);
  log_.Clear();
  ASSERT_EQ(frame.Run(), 0);
  EXPECT_EQ(frame.out()->obj_num, 100);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Warning", "region num 128 > max output num 100, the rest is not reported\n"}}));
  // A null argument is refused for command 9 but not here: this other command returns 0.
  EXPECT_EQ(func.Control(4, nullptr), 0);
}

TEST_F(SubfuncTest, RegionCoverageRefusesFramesItCannotRead) {
  SubfuncRegionPercent func;
  ASSERT_EQ(func.ReadConfig(SizeConfig(16, 16)), 0);
  RegionCommand command({{5, 0, 0, 1024, 1024}});
  ASSERT_EQ(func.Control(9, command.get()), 0);
  // Against a 16 x 16 configuration these are a wrong width, a wrong height and rows padded to 20
  // bytes. The 32 x 32 buffer is large enough for each of them.
  struct Shape {
    int32_t width, height, stride;
  } shapes[] = {{32, 16, 32}, {16, 32, 16}, {16, 16, 20}};
  for (const Shape& shape : shapes) {
    CoverageFrame frame(&func, 32, 32);
    frame.mask().width = shape.width;
    frame.mask().height = shape.height;
    frame.mask().stride = shape.stride;
    log_.Clear();
    EXPECT_EQ(frame.Run(), -2);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].level, "Error");
  }
  CoverageFrame frame(&func, 16, 16);
  qvpipe::OperatorDataMap input;
  qvpipe::OperatorDataMap output;
  // The output record is supplied so that the refusal can only come from the input side. Run is
  // not used, as it would add the os_out stream.
  output["f.func_out"] = std::shared_ptr<void>(frame.out(), [](void*) {});
  log_.Clear();
  EXPECT_EQ(func.Process(input, output), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "frame without os_out record!\n"}}));
  input["a.oc_out"] = std::shared_ptr<void>(frame.out(), [](void*) {});
  log_.Clear();
  EXPECT_EQ(func.Process(input, output), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input_type_name not supported\n"}}));
}

// An unparsable text leaves the mask 0 x 0: regions are taken but every
// ratio is 0 and no mask is read.
TEST_F(SubfuncTest, RegionCoverageWithoutConfigurationReportsZero) {
  SubfuncRegionPercent func;
  log_.Clear();
  EXPECT_EQ(func.ReadConfig("{oops"), -12003);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", " parse json {oops error\n"}}));
  RegionCommand command({{5, 0, 0, 1024, 1024}, {6, 0, 0, 10, 10}});
  ASSERT_EQ(func.Control(9, command.get()), 0);
  CoverageFrame frame(&func, 8, 8);
  frame.Mark(0, 0, 8, 8);
  // With no data behind the mask, a read would crash the test. The 8 x 8 size also differs from 0
  // x 0, yet the frame is answered with 0 rather than refused.
  frame.mask().data = nullptr;
  ASSERT_EQ(frame.Run(), 0);
  ASSERT_EQ(frame.out()->obj_num, 2);
  EXPECT_EQ(frame.block(1).region_id, 6);
  EXPECT_EQ(frame.block(0).ratio, 0.0f);
  EXPECT_EQ(frame.block(1).ratio, 0.0f);
}

// Seeded region commands of any content are either taken or refused, and
// a frame after them stays inside its records.
TEST_F(SubfuncTest, RegionCoverageSeededCommands) {
  SubfuncRegionPercent func;
  ASSERT_EQ(func.ReadConfig(SizeConfig(40, 30)), 0);
  CoverageFrame frame(&func, 40, 30);
  // The fixed seed gives the same commands on every run, so a failing round can be repeated.
  std::mt19937 random(9);
  for (int round = 0; round < 100; ++round) {
    // Yields 1 to 130 entries, so some commands can pass the limit of 128.
    std::vector<RegionItem> items(1 + random() % 130);
    for (RegionItem& item : items) {
      item.region_id = static_cast<int32_t>(random());
      // Yields -1 to 32, which goes past both ends of the accepted 0..30.
      item.point_num = static_cast<int32_t>(random() % 34) - 1;
      // Every point is filled whatever point_num says, with values from the full 16-bit range, so
      // many are negative or far beyond 1024.
      for (auto& p : item.points)
        p = {static_cast<int16_t>(random()), static_cast<int16_t>(random())};
    }
    qvivs_region_cfg_t cfg{};
    cfg.region_item = items.data();
    cfg.region_num = static_cast<int32_t>(items.size());
    const int ret = func.Control(9, &cfg);
    ASSERT_TRUE(ret == 0 || ret == -2);
    // The frame must succeed after a refusal as well, since the regions last accepted, if any, are
    // still in force.
    ASSERT_EQ(frame.Run(), 0);
  }
}

}  // namespace
}  // namespace subfunc_test
