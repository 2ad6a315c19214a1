/*
 * Checks the step that turns the tile pictures of an object layer record into one whole picture
 * followed by a cut-out for each layer found. PreProcess collects the tile records, with their
 * score planes, layer boxes and source picture, and PostProcessWithQvpipe then rewrites the output
 * record in place, so the two must run in that order on the same step. The fixture gives every
 * picture plane one constant value that encodes its tile and layer, so a single sample tells where
 * it was copied from. The record is allocated once for the suite and restored before each test.
 * Further tests take the boxes from the feature loader, refuse bad inputs and run two inputs in
 * one call.
 */
#include "business_steps/biz_obj_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "dataloader_inputs.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "qvivs_sdk.h"

namespace {

using ox_test::LogLine;

constexpr int kObjTile = 640;
// 640 x 640 = 409600 samples, the distance between two planes within raw_data.
constexpr size_t kObjPlane = size_t{kObjTile} * kObjTile;

// A source picture of two 16-bit planes, every sample `value`.
void LayerSource(int32_t width, int32_t height, uint16_t value,
                 std::array<std::vector<uint16_t>, 2>* planes, qvvis_pic_v2_t* source) {
  // The picture only points into these vectors, so they must outlive it and must not be resized
  // while it is in use.
  for (auto& plane : *planes) plane.assign(size_t(width) * height, value);
  source->width = width;
  source->height = height;
  source->stride = width;
  source->buffer_addr1.addr1 = (*planes)[0].data();
  source->buffer_addr1.addr2 = (*planes)[1].data();
}

// A 1500 x 400 source, three tile records of one tile row, and an object
// layer record holding their five pictures each.
class BizObjLayerTest : public ox_test::ContainerTest {
 protected:
  // Leaves a state in which no layer is found: all scores are 0 and all boxes empty. Tests add
  // layers with Box() and Scores() before they call Run().
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    step_ = CreateOperatorInstance<BizBASE>("BizOBJLAYER", nullptr);
    ASSERT_NE(step_, nullptr);
    LayerSource(1500, 400, 5, &source_planes_, &source_);
    items_.clear();
    for (int r = 0; r < 3; ++r) {
      item_in_t item;
      // Seven planes per tile. The scores of layer n lie in plane 3 + n, so the four layers use
      // planes 3 to 6.
      item.raw_data.assign(7 * kObjPlane, 0.0f);
      // The list is shared with the item, so a later Box() reaches the step's input without
      // touching items_.
      boxes_[r] = std::make_shared<ObjectRectList>(4, qvpipe_rect_s16_t{0, 0, 0, 0});
      item.custom_data = boxes_[r];
      items_.push_back(item);
    }
    // Only the first record carries the source picture. It is a plain pointer to a fixture member,
    // which therefore has to stay in place during the test.
    items_[0].frame.companion = &source_;
    ASSERT_NE(shared_record_, nullptr);
    record_ = shared_record_;
    // An earlier test may have rewritten sizes, placements and count, as the record belongs to the
    // suite. All 20 pictures are put back, with a stride of 1920 = 3 x 640, wide enough for the
    // three tiles stitched side by side.
    for (int p = 0; p < 20; ++p) {
      qvvis_pic_v2_t& picture = record_->img_list->images[p];
      picture.width = kObjTile;
      picture.height = kObjTile;
      picture.stride = 1920;
      picture.placement = qvivs_image_rect_t{};
    }
    // Picture p belongs to tile p / 5 and is its number p % 5. Picture 7 is tile 1, number 2, and
    // gets 100 * 3 + 1 = 301 and 200 * 3 + 1 = 601; picture 9 is the fifth of tile 1 and gets 7001
    // and 8001. The last digit of a sample thus names the tile.
    for (int p = 0; p < 15; ++p) {
      qvvis_pic_v2_t& picture = record_->img_list->images[p];
      const int r = p / 5;
      const int l = p % 5;
      const uint16_t v0 = static_cast<uint16_t>(l == 4 ? 7000 + r : 100 * (l + 1) + r);
      const uint16_t v1 = static_cast<uint16_t>(l == 4 ? 8000 + r : 200 * (l + 1) + r);
      Fill(picture, 0, v0);
      Fill(picture, 1, v1);
    }
    record_->img_list->num_frame = 15;
  }
  void TearDown() override {
    // The step is dropped while the SDK is still up.
    step_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // The record's pictures take most of the set-up: made once per suite.
  static void SetUpTestSuite() {
    // The suite holds its own init and deinit pair around those of the single tests, because the
    // shared container and record live from the first test to the last.
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    shared_container_ = CreateOperatorInstance<MemBASE>("MemIGOBJLAYER", nullptr);
    ASSERT_NE(shared_container_, nullptr);
    rapidjson::Document params;
    params.Parse("{\"max_mem_num\":20}");
    shared_container_->ReadParams(params);
    shared_record_ = static_cast<qvpipe_output_ig_t*>(shared_container_->AllocMem());
  }
  static void TearDownTestSuite() {
    if (shared_record_ != nullptr) {
      // The record goes back to its container before the container is dropped, and both go before
      // the SDK is shut down.
      EXPECT_EQ(shared_container_->FreeMem(shared_record_), 0);
    }
    shared_record_ = nullptr;
    shared_container_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  static std::shared_ptr<MemBASE> shared_container_;
  static qvpipe_output_ig_t* shared_record_;
  static void Fill(qvvis_pic_v2_t& picture, int plane, uint16_t value) {
    auto* data = static_cast<uint16_t*>(plane == 0 ? picture.buffer_addr1.addr1
                                                   : picture.buffer_addr1.addr2);
    // Fills whole rows of the stride, not just the 640 columns of the tile, so the value is the
    // same wherever in the stitched row a sample is read.
    for (size_t i = 0; i < size_t(picture.stride) * kObjTile; ++i) data[i] = value;
  }
  void Box(int record, int layer, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    (*boxes_[record])[static_cast<size_t>(layer)] = qvpipe_rect_s16_t{x0, y0, x1, y1};
  }
  // Scores of `layer` over the record's tile, columns in stitched units.
  void Scores(int record, int layer, int x0, int y0, int x1, int y1, float score) {
    // The record number is also the tile column, as there is one tile row: column 700 of record 1
    // is written at 700 - 640 = 60. Both corners are included. Nothing is clipped, so x must stay
    // within the record's own 640 columns, or the score lands in a neighbouring row.
    float* plane = items_[record].raw_data.data() + (3 + layer) * kObjPlane;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) plane[y * kObjTile + x - kObjTile * record] = score;
  }
  uint16_t At(int picture, int plane, int x, int y) const {
    const qvvis_pic_v2_t& p = record_->img_list->images[picture];
    const auto* data =
        static_cast<const uint16_t*>(plane == 0 ? p.buffer_addr1.addr1 : p.buffer_addr1.addr2);
    // Indexed by the stride, so it stays right after the step has changed a picture's width.
    return data[size_t(y) * p.stride + x];
  }
  // One complete call with a single output. A failing PreProcess is recorded but does not stop the
  // second half.
  int32_t Run() {
    EXPECT_EQ(step_->PreProcess(items_), 0);
    std::vector<void*> outputs{record_};
    return step_->PostProcessWithQvpipe(outputs);
  }

  std::shared_ptr<BizBASE> step_;
  std::array<std::vector<uint16_t>, 2> source_planes_;
  qvvis_pic_v2_t source_ = qvvis_pic_v2_t();
  std::array<std::shared_ptr<ObjectRectList>, 3> boxes_;
  std::vector<item_in_t> items_;
  qvpipe_output_ig_t* record_ = nullptr;
};

std::shared_ptr<MemBASE> BizObjLayerTest::shared_container_;
qvpipe_output_ig_t* BizObjLayerTest::shared_record_ = nullptr;

// The layers of CutsFoundLayersAndRebuildsTheRecord, their boxes given by
// the feature loader that feeds the step: two detections per group, the
// groups' shorter lists ending in empty boxes.
TEST_F(BizObjLayerTest, BoxesAreTheFeatureLoadersRectangles) {
  auto store = loader_test::NewStore();
  auto picture = qv_test::LoaderPicture(320, 240, 2);
  qvivs_input_picture_tag data{};
  data.image_num = 1;
  data.image_num2 = 1;
  data.picture = picture.get();
  // Two boxes for each of the three tiles, in order: tile 0 has layer 0 only, tile 1 has layers 0
  // and 1, and tile 2 has none.
  const qvpipe_rect_s16_t boxes[6] = {{0, 130, 639, 200},   {0, 0, 0, 0}, {640, 130, 900, 200},
                                      {700, 300, 800, 350}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  std::vector<qvpipe_od_object_t> detections;
  std::vector<qvpipe_feat_map_t> groups;
  for (const qvpipe_rect_s16_t& box : boxes) detections.push_back(qv_test::OdObject(box, 1, 0.5f));
  for (int g = 0; g < 3; ++g) {
    groups.push_back(
        loader_test::FeatureEntry(store.get(), {loader_test::Tensor(store.get(), 1, 1, 1, {0})}));
  }
  std::shared_ptr<DataloaderBASE> loader =
      CreateOperatorInstance<DataloaderBASE>("DataloaderOBJFEATINPUT", nullptr);
  ASSERT_NE(loader, nullptr);
  const std::vector<item_in_t> records = loader->Load(
      qv_test::LoaderInput()
          .Put("multidata_out", loader_test::MultidataPayloads(store, {store->Keep(data)}, 1))
          .Put("od_out", loader_test::OdWithFeatures(store, detections, groups))
          .map());
  ASSERT_EQ(records.size(), 3u);
  // Only the boxes come from the loader; scores and source remain the fixture's. From here on the
  // items no longer share boxes_, so Box() would have no effect in this test.
  for (size_t r = 0; r < 3; ++r) items_[r].custom_data = records[r].custom_data;
  Scores(0, 0, 0, 130, 639, 200, 1.0f);
  Scores(1, 0, 640, 130, 900, 200, 0.5f);
  Scores(1, 1, 700, 300, 800, 350, 0.1f);
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(record_->img_list->num_frame, 3);
  const auto rect = [](const qvivs_image_rect_t& r) {
    return std::vector<int>{r.ul.x, r.ul.y, r.lr.x, r.lr.y};
  };
  // Placements are in source coordinates: the rows are 120 lower than in the tile, which is half
  // of 640 - 400, so 130 .. 200 becomes 10 .. 80. Columns stay as they are, and the boxes of both
  // tiles join into 0 .. 900.
  EXPECT_EQ(rect(record_->img_list->images[1].placement), (std::vector<int>{0, 10, 900, 80}));
  EXPECT_EQ(rect(record_->img_list->images[2].placement), (std::vector<int>{700, 180, 800, 230}));
  // Layer 1 in tile 1 was filled with 100 * 2 + 1.
  EXPECT_EQ(At(2, 0, 750, 200), 201);
}

TEST_F(BizObjLayerTest, CutsFoundLayersAndRebuildsTheRecord) {
  // Layer 0 spans columns 0 and 1 (x 0 .. 900, rows 130 .. 200); one pixel
  // scores too low. Layer 1 starts in column 1 at 700; layers 2, 3 are empty.
  Box(0, 0, 0, 130, 639, 200);
  Box(1, 0, 640, 130, 900, 200);
  Scores(0, 0, 0, 130, 639, 200, 1.0f);
  Scores(1, 0, 640, 130, 900, 200, 0.5f);
  // Must come after the wide call above, which covers this pixel too. Together with the 0.1 of
  // layer 1, which is kept, it brackets the score limit between 0.05 and 0.1.
  Scores(0, 0, 20, 150, 20, 150, 0.05f);
  Box(1, 1, 700, 300, 800, 350);
  Scores(1, 1, 700, 300, 800, 350, 0.1f);
  // The scores are copied here, but the boxes are a shared pointer, so the later comparison shows
  // that the same list is still attached, not that its contents are unchanged.
  const std::vector<item_in_t> before = items_;
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(items_.size(), before.size());
  for (size_t i = 0; i < items_.size(); ++i) {  // PreProcess leaves the records alone
    EXPECT_EQ(items_[i].raw_data, before[i].raw_data);
    EXPECT_EQ(items_[i].custom_data, before[i].custom_data);
    EXPECT_EQ(items_[i].frame.companion, before[i].frame.companion);
  }
  // Fifteen tile pictures become three: the whole picture and one for each of the two layers
  // found. Empty layers take no place in the list.
  ASSERT_EQ(record_->img_list->num_frame, 3);
  const qvvis_pic_v2_t* pictures = record_->img_list->images;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(pictures[p].width, 1500);
    EXPECT_EQ(pictures[p].height, 400);
  }
  const auto rect = [](const qvivs_image_rect_t& r) {
    return std::vector<int>{r.ul.x, r.ul.y, r.lr.x, r.lr.y};
  };
  EXPECT_EQ(rect(pictures[0].placement), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(rect(pictures[1].placement), (std::vector<int>{0, 10, 900, 80}));
  EXPECT_EQ(rect(pictures[2].placement), (std::vector<int>{700, 180, 800, 230}));
  // Whole picture: the fifth pictures under the masks, the source elsewhere.
  EXPECT_EQ(At(0, 0, 10, 10), 7000);
  // Column 700 lies in tile 1 and source row 10 is tile row 130, the first row of the box, so the
  // sample is the fifth picture's 8000 + 1.
  EXPECT_EQ(At(0, 1, 700, 10), 8001);
  EXPECT_EQ(At(0, 0, 20, 30), 5);  // score 0.05
  EXPECT_EQ(At(0, 0, 10, 9), 5);
  EXPECT_EQ(At(0, 0, 750, 200), 7001);
  EXPECT_EQ(At(0, 1, 1499, 399), 5);
  // Layer 0 cut out of its stitched picture, rows taken from 120 on.
  EXPECT_EQ(At(1, 0, 10, 10), 100);
  EXPECT_EQ(At(1, 1, 700, 80), 201);
  // The pixel scored 0.05 lies inside the box but not in the mask. Cut-outs hold 0xFFFF wherever
  // the mask is off, whereas the whole picture shows the source there.
  EXPECT_EQ(At(1, 0, 20, 30), 0xFFFF);
  EXPECT_EQ(At(1, 1, 901, 10), 0xFFFF);
  EXPECT_EQ(At(1, 0, 10, 81), 0xFFFF);
  // Layer 1 from the second column's picture.
  EXPECT_EQ(At(2, 0, 750, 200), 201);
  // Plane 1 of layer 1 in tile 1 was filled with 200 * 2 + 1.
  EXPECT_EQ(At(2, 1, 750, 200), 401);
  // One column left of the box, which starts at 700.
  EXPECT_EQ(At(2, 0, 699, 200), 0xFFFF);
}

// Finding nothing is not an error: the record is still rebuilt, its count drops from 15 to 1, and
// the one picture is the plain source with its value 5.
TEST_F(BizObjLayerTest, NoLayerLeavesTheWholePictureAlone) {
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(record_->img_list->num_frame, 1);
  EXPECT_EQ(At(0, 0, 0, 0), 5);
  EXPECT_EQ(At(0, 1, 1499, 399), 5);
}

TEST_F(BizObjLayerTest, InputsOutOfLimitsLeaveTheRecordUnchanged) {
  const std::vector<LogLine> refused{
      {"Error", "[BizOBJLAYER::PostProcess] pictures or inputs out of limits!\n"}};
  // Each spoils one input and puts it back.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> restore;
  } cases[] = {
      {"taller than a tile", [this] { source_.height = 641; }, [this] { source_.height = 400; }},
      {"not whole tile rows", [this] { items_.pop_back(); },
       [this] { items_.push_back(items_.back()); }},
      {"no source picture", [this] { items_[0].frame.companion = nullptr; },
       [this] { items_[0].frame.companion = &source_; }},
      {"too few score planes", [this] { items_[1].raw_data.resize(10); },
       [this] { items_[1].raw_data.resize(7 * kObjPlane); }},
      {"no room for the cut-outs", [this] { record_->img_list->num_frame = 16; },
       [this] { record_->img_list->num_frame = 15; }},
      {"rows narrower than the tile row", [this] { record_->img_list->images[3].stride = 1000; },
       [this] { record_->img_list->images[3].stride = 1920; }},
  };
  // A valid layer is in place for all cases, so a step that went on despite the bad input would
  // change picture 0: its sample at (10, 10) would become 7000 instead of staying 100.
  Box(0, 0, 0, 130, 639, 200);
  Scores(0, 0, 0, 130, 639, 200, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Taken after spoiling, because one case changes the count itself.
    const int32_t count = record_->img_list->num_frame;
    TakeLines();
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(TakeLines(), refused);
    EXPECT_EQ(record_->img_list->num_frame, count);
    EXPECT_EQ(record_->img_list->images[0].width, kObjTile);
    EXPECT_EQ(At(0, 0, 10, 10), 100);
    // Each case has to start from good input, or its refusal could come from the one before.
    // Records 1 and 2 are both empty, so putting back a copy of record 1 and growing its scores
    // with zeros restores an equal input.
    c.restore();
  }
  // Whole again, the same inputs pass.
  EXPECT_EQ(Run(), 0);
  // The whole picture and layer 0, which shows that the refusals above left nothing behind in the
  // step.
  EXPECT_EQ(record_->img_list->num_frame, 2);
}

// A second camera's input of a call: a 600 x 400 source (one tile column),
// its one tile record with layer 0 over rows 130 .. 200, and its own object
// layer record of 640-wide pictures.
class SecondLayerInput {
 public:
  // Needs the SDK to be up, so it is built inside a test, after the fixture's SetUp. The item
  // points at the member source_, so the object must stay where it is for as long as a step may
  // use the item.
  SecondLayerInput() {
    container_ = CreateOperatorInstance<MemBASE>("MemIGOBJLAYER", nullptr);
    rapidjson::Document params;
    params.Parse("{\"max_mem_num\":10,\"mem_width\":640,\"mem_height\":640}");
    container_->ReadParams(params);
    record = static_cast<qvpipe_output_ig_t*>(container_->AllocMem());
    LayerSource(600, 400, 9, &planes_, &source_);
    item.raw_data.assign(7 * kObjPlane, 0.0f);
    item.custom_data = std::make_shared<ObjectRectList>(
        std::vector<qvpipe_rect_s16_t>{{0, 130, 500, 200}, {0, 0, 0, 0}});
    // Scores exactly the box of layer 0, plane 3, both corners included.
    for (int y = 130; y <= 200; ++y) {
      for (int x = 0; x <= 500; ++x) item.raw_data[3 * kObjPlane + size_t(y) * kObjTile + x] = 1;
    }
    item.frame.companion = &source_;
    Refill();
  }
  // The record is returned here, before the members are destroyed and the container goes with
  // them.
  ~SecondLayerInput() { EXPECT_EQ(container_->FreeMem(record), 0); }
  // The record as the container left it: five pictures of the tile.
  void Refill() {
    for (int p = 0; p < 10; ++p) {
      qvvis_pic_v2_t& picture = record->img_list->images[p];
      picture.width = kObjTile;
      picture.height = kObjTile;
      picture.placement = qvivs_image_rect_t{};
      for (int plane = 0; plane < 2; ++plane) {
        auto* data = static_cast<uint16_t*>(plane == 0 ? picture.buffer_addr1.addr1
                                                       : picture.buffer_addr1.addr2);
        // The first five pictures get distinct values, for example 300 + 10 * 3 + 1 = 331 for
        // plane 1 of picture 3; the other five are unused and cleared.
        std::fill(data, data + kObjPlane, static_cast<uint16_t>(p < 5 ? 300 + 10 * p + plane : 0));
      }
    }
    record->img_list->num_frame = 5;
  }
  // What a reader of the record sees: the count, and each picture's size,
  // placement and samples.
  std::vector<int64_t> Seen() const {
    // The count leads the list, so alone[0] is the number of pictures.
    std::vector<int64_t> seen{record->img_list->num_frame};
    for (int p = 0; p < record->img_list->num_frame; ++p) {
      const qvvis_pic_v2_t& picture = record->img_list->images[p];
      seen.insert(seen.end(),
                  {picture.width, picture.height, picture.placement.ul.x, picture.placement.ul.y,
                   picture.placement.lr.x, picture.placement.lr.y});
      for (int plane = 0; plane < 2; ++plane) {
        const auto* data = static_cast<const uint16_t*>(plane == 0 ? picture.buffer_addr1.addr1
                                                                   : picture.buffer_addr1.addr2);
        int64_t sum = 0;
        for (int y = 0; y < picture.height && y < kObjTile; ++y) {
          for (int x = 0; x < picture.width && x < kObjTile; ++x) {
            sum = sum * 31 + data[size_t(y) * picture.stride + x];
          }
        }
        seen.push_back(sum);
      }
    }
    return seen;
  }

  qvpipe_output_ig_t* record = nullptr;
  item_in_t item;

 private:
  std::shared_ptr<MemBASE> container_;
  std::array<std::vector<uint16_t>, 2> planes_;
  qvvis_pic_v2_t source_ = qvvis_pic_v2_t();
};

// A call of two inputs, one output each, as the graph hands two cameras'
// packets over: output 1 is rebuilt from input 1's records exactly as a call
// of that input alone rebuilds it, and output 0 from input 0's (the last
// input's boxes and source stood for both, and output 1 was left as the
// container filled it).
TEST_F(BizObjLayerTest, EachOutputIsRebuiltFromItsOwnInput) {
  SecondLayerInput second;
  ASSERT_NE(second.record, nullptr);
  std::vector<int64_t> alone;
  {
    // The reference result comes from a separate step with a call of its own, so nothing of it can
    // reach step_.
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>("BizOBJLAYER", nullptr);
    std::vector<item_in_t> items{second.item};
    step->StartCall();
    ASSERT_EQ(step->PreProcess(items), 0);
    std::vector<void*> outputs{second.record};
    ASSERT_EQ(step->PostProcessWithQvpipe(outputs), 0);
    alone = second.Seen();
    ASSERT_EQ(alone[0], 2);  // the whole picture and the one layer found
  }
  // The reference run has rewritten this record, so it must be refilled before it can serve as
  // input again.
  second.Refill();
  Box(0, 0, 0, 130, 639, 200);
  Scores(0, 0, 0, 130, 639, 200, 1.0f);
  std::vector<item_in_t> other{second.item};
  // The index ties these records to output 1; without it they would count as input 0, like items_.
  other[0].input_index = 1;
  // Starts the call once, before the PreProcess of either input. The step has to keep both inputs
  // until the single PostProcessWithQvpipe, so a StartCall between them would break the pairing.
  step_->StartCall();
  ASSERT_EQ(step_->PreProcess(items_), 0);
  ASSERT_EQ(step_->PreProcess(other), 0);
  std::vector<void*> outputs{record_, second.record};
  ASSERT_EQ(step_->PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(second.Seen(), alone);
  ASSERT_EQ(record_->img_list->num_frame, 2);
  EXPECT_EQ(record_->img_list->images[0].width, 1500);
  const qvivs_image_rect_t& found = record_->img_list->images[1].placement;
  // Here the layer lies in tile 0 alone, so the box ends at column 639 instead of 900.
  EXPECT_EQ((std::vector<int>{found.ul.x, found.ul.y, found.lr.x, found.lr.y}),
            (std::vector<int>{0, 10, 639, 80}));
}

// An empty list is logged as an error, yet the call returns 0, unlike the refused inputs, which
// return -1.
TEST_F(BizObjLayerTest, EmptyOutputListIsReported) {
  std::vector<void*> none;
  TakeLines();
  EXPECT_EQ(step_->PostProcessWithQvpipe(none), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[BizOBJLAYER::PostProcess] output is empty!\n"}}));
}

}  // namespace
