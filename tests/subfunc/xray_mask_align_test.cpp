// The X-ray mask alignment: masks of a resized picture mapped back onto the
// energy picture through the machine's resize list, then the picture cut
// into 640 x 640 seven-plane tiles per group of four objects; and the tile
// tensors a node of the module holds while its records are out.
#include "subfunc_xray/xray_mask_align.h"

#include <memory>
#include <string>
#include <vector>

#include "xray_mask_align_node.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using subfunc_xray::kXrayTileSide;

constexpr const char* kMaskAlignKey = "SUBFUNC_XRAY_MASK_ALIGN_EN";

// A neighbouring row or column gives a different value, so a tile shifted by one pixel fails the
// comparison. The result stays within 100 to 60099, which fits uint16_t.
uint16_t PlaneA(int32_t r, int32_t c) {
  return static_cast<uint16_t>((r * 7 + c * 3) % 60000 + 100);
}
uint16_t PlaneB(int32_t r, int32_t c) { return static_cast<uint16_t>(PlaneA(r, c) / 2 + 5); }

// Lengths for a resize list, one per block of 64 energy rows. The default of 64 means the rows
// were not scaled, so 8 blocks describe a 512-row picture at its own size.
std::vector<int32_t> Blocks(size_t count, int32_t length = 64) {
  return std::vector<int32_t>(count, length);
}

// The rectangle is inclusive at both ends, hence the + 1: {0, 0, 9, 9} gets a full 10 x 10 mask
// with a stride of 10.
SegInstance Object(int32_t sub_type, qvpipe_rect_s16_t rect) {
  const int32_t w = rect.right - rect.left + 1;
  const int32_t h = rect.bottom - rect.top + 1;
  return {sub_type, rect, FullMask(w, h), w};
}

// Repeated runs in a test write to the same record through out_, so counts and tensors of an
// earlier picture are still there when the next one arrives.
class XrayMaskAlignTest : public XrayEnergyTest {
 protected:
  void SetUp() override {
    XrayEnergyTest::SetUp();
    ASSERT_NE(Make(kMaskAlignKey, "od_out"), nullptr);
    out_ = static_cast<qvpipe_output_od_t*>(record_);
  }
  // Returns the status of Process, which is 0 even for a refused picture. A test has to look at
  // feat_count and the log to tell a refusal from a result.
  int Run(EnergyPicture* picture, const std::vector<SegInstance>& objects,
          uint32_t data_type = QVIVS_INPUT_DATA_TYPE_FRAMES) {
    LoaderInput input;
    input.Put("multidata_out", MultidataRecord({picture->get()}, data_type));
    input.Put("os_out", OsRecord(objects));
    return Process(input);
  }
  // The tensor is planar, 640 x 640 values per plane, so plane 1 starts at 409600. The entry must
  // have been filled, as its data pointer is null before that.
  float At(int32_t entry, int32_t plane, int32_t row, int32_t col) const {
    const float* data = out_->feat_list[entry].tensors[0].data;
    return data[static_cast<size_t>(plane) * kXrayTileSide * kXrayTileSide +
                static_cast<size_t>(row) * kXrayTileSide + col];
  }
  std::vector<float> Pixel(int32_t entry, int32_t row, int32_t col) const {
    std::vector<float> values;
    for (int32_t k = 0; k < subfunc_xray::kXrayTilePlanes; ++k)
      values.push_back(At(entry, k, row, col));
    return values;
  }
  static std::vector<int16_t> Rect(const qvpipe_rect_s16_t& r) {
    return {r.left, r.top, r.right, r.bottom};
  }
  std::vector<float> Defaults() const { return {1, 1, 0, 0, 0, 0, 0}; }

  qvpipe_output_od_t* out_ = nullptr;
};

// A record holds no tensor until a picture fills its entries; one that does
// not come home through the module keeps them for its next picture.
TEST_F(XrayMaskAlignTest, RecordHoldsFourTileTensorsMadeOnFirstUse) {
  EXPECT_EQ(out_->feat_count, 0);
  for (int32_t e = 0; e < subfunc_xray::kXrayTileEntries; ++e) {
    const qvpipe_tensor_t& tensor = out_->feat_list[e].tensors[0];
    EXPECT_EQ(std::vector<int32_t>({tensor.height, tensor.width, tensor.stride, tensor.channels}),
              std::vector<int32_t>({640, 640, 640, 7}));
    EXPECT_EQ(tensor.data, nullptr) << e;
  }
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  // A width of 700 needs two tiles of 640 columns, and one object makes one group, so two entries
  // are filled and the other two stay without a tensor.
  EnergyPicture picture(700, 512, PlaneA, PlaneB);
  ASSERT_EQ(Run(&picture, {Object(303, {0, 0, 9, 9})}), 0);
  ASSERT_EQ(out_->feat_count, 2);
  const float* first = out_->feat_list[0].tensors[0].data;
  ASSERT_NE(first, nullptr);
  EXPECT_NE(out_->feat_list[1].tensors[0].data, nullptr);
  EXPECT_EQ(out_->feat_list[2].tensors[0].data, nullptr);
  EXPECT_EQ(out_->feat_list[3].tensors[0].data, nullptr);
  EXPECT_EQ(Pixel(1, 0, 0), Defaults());
  ASSERT_EQ(Run(&picture, {Object(303, {0, 0, 9, 9})}), 0);
  EXPECT_EQ(out_->feat_list[0].tensors[0].data, first);
}

TEST_F(XrayMaskAlignTest, OneFrameOfPicturesIsRequired) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  EnergyPicture picture(600, 512, PlaneA, PlaneB);
  struct Case {
    const char* name;
    size_t frames;
    uint32_t data_type;
  };
  const Case cases[] = {{"two frames", 2, 1}, {"no frame", 0, 1}, {"text data", 1, 0}};
  for (const Case& c : cases) {
    log_.Clear();
    // Stale counts are planted so that the refusal has to reset them. The call returns 0, so a
    // reader downstream could otherwise take old tiles for new ones.
    out_->feat_count = 3;
    out_->num = 12;
    LoaderInput input;
    input.Put("multidata_out",
              MultidataRecord(std::vector<qvvis_pic_v2_t*>(c.frames, picture.get()), c.data_type));
    input.Put("os_out", OsRecord({Object(303, {0, 0, 9, 9})}));
    EXPECT_EQ(Process(input), 0) << c.name;
    EXPECT_EQ(FuncLines(),
              (std::vector<LogLine>{{"Error", "[SubfuncXrayMaskAlignEn] input image is ERROR\n"}}))
        << c.name;
    EXPECT_EQ(out_->feat_count, 0) << c.name;
    EXPECT_EQ(out_->num, 0) << c.name;
  }
}

TEST_F(XrayMaskAlignTest, HeightMustMatchTheResizeList) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  const std::string path = dir_.path() + "/resize.json";
  struct Case {
    int32_t height;
    bool accepted;
  };
  // The height is divided by 64, rounding down, and compared with the list's 8 entries: 511 gives
  // 7 and 576 gives 9, while 512 to 575 give 8.
  for (const Case& c : {Case{511, false}, Case{512, true}, Case{575, true}, Case{576, false}}) {
    log_.Clear();
    EnergyPicture picture(600, c.height, PlaneA, PlaneB);
    EXPECT_EQ(Run(&picture, {Object(303, {0, 0, 9, 9})}), 0);
    EXPECT_EQ(out_->feat_count, c.accepted ? 1 : 0) << c.height;
    if (c.accepted) {
      EXPECT_TRUE(FuncLines().empty()) << c.height;
    } else {
      EXPECT_EQ(
          FuncLines(),
          (std::vector<LogLine>{{"Error", "[SubfuncXrayMaskAlignEn] does not match this machine, " +
                                              path + "! engy_height " + std::to_string(c.height) +
                                              "  vs resize_length 8 \n"}}));
    }
  }
}

TEST_F(XrayMaskAlignTest, BeforeAnyUpdateFileEveryPictureIsRefused) {
  EnergyPicture picture(600, 512, PlaneA, PlaneB);
  EXPECT_EQ(Run(&picture, {Object(303, {0, 0, 9, 9})}), 0);
  EXPECT_EQ(out_->feat_count, 0);
  EXPECT_EQ(
      FuncLines(),
      (std::vector<LogLine>{{"Error",
                             "[SubfuncXrayMaskAlignEn] does not match this machine, ! engy_height "
                             "512  vs resize_length 0 \n"}}));
}

// Under one block of rows the height matches an empty list (0 == 0), and
// mapping a mask would read the block before the first.
TEST_F(XrayMaskAlignTest, PictureUnderOneBlockIsRefusedWithAnEmptyList) {
  EnergyPicture picture(100, 32, PlaneA, PlaneB);
  const std::string path = dir_.path() + "/resize.json";
  struct Case {
    const char* name;
    bool update;
    std::string line;
  };
  // The order matters: the first case must run before UpdateList records a path. Both are refused
  // with the same numbers, and the messages differ by that path alone.
  const Case cases[] = {
      {"before any update", false,
       "[SubfuncXrayMaskAlignEn] does not match this machine, ! engy_height 32  vs "
       "resize_length 0 \n"},
      {"after an empty list", true,
       "[SubfuncXrayMaskAlignEn] does not match this machine, " + path +
           "! engy_height 32  vs resize_length 0 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.update) {
      ASSERT_EQ(UpdateList({}), 0);
    }
    ASSERT_TRUE(
        static_cast<subfunc_xray::SubfuncXrayMaskAlignEn*>(func_.get())->config().list.empty());
    log_.Clear();
    EXPECT_EQ(Run(&picture, {Object(301, {10, 4, 29, 20})}), 0);
    EXPECT_EQ(out_->feat_count, 0);
    EXPECT_EQ(out_->num, 0);
    EXPECT_EQ(FuncLines(), (std::vector<LogLine>{{"Error", c.line}}));
  }
}

TEST_F(XrayMaskAlignTest, ClassesGiveMaskValuesAndOthersKeepTheirSlot) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  EnergyPicture picture(600, 512, PlaneA, PlaneB);
  // Class 303 gives 1, 302 gives 2 and 301 gives 3, which divided by 10 yields 0.1, 0.2 and 0.3.
  // Class 7 gives 0, so its plane stays blank, yet it still takes the fourth slot with its
  // sub_type and rectangle.
  ASSERT_EQ(Run(&picture, {Object(303, {10, 20, 29, 39}), Object(302, {40, 20, 59, 39}),
                           Object(301, {70, 20, 89, 39}), Object(7, {100, 20, 119, 39})}),
            0);
  ASSERT_EQ(out_->feat_count, 1);
  EXPECT_EQ(out_->num, 4);
  // The 128 rows left over in the tile are split evenly, so picture row 20 lands in tile row 84.
  // Reported tops and bottoms include this shift.
  const int32_t p = (640 - 512) / 2;
  // Object k's plane is 3 + k: inside its rectangle value / 10, else 0.
  EXPECT_EQ(Pixel(0, p + 20, 10)[3], 0.1f);
  EXPECT_EQ(Pixel(0, p + 39, 29)[3], 0.1f);
  EXPECT_EQ(Pixel(0, p + 19, 10)[3], 0.0f);
  EXPECT_EQ(Pixel(0, p + 20, 30)[3], 0.0f);
  EXPECT_EQ(Pixel(0, p + 30, 50)[4], 0.2f);
  EXPECT_EQ(Pixel(0, p + 30, 80)[5], 0.3f);
  EXPECT_EQ(Pixel(0, p + 30, 110)[6], 0.0f);
  const int32_t types[4] = {303, 302, 301, 7};
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(out_->objects[k].sub_type, types[k]);
    const int16_t left = static_cast<int16_t>(10 + 30 * k);
    EXPECT_EQ(Rect(out_->objects[k].rect),
              (std::vector<int16_t>{left, static_cast<int16_t>(p + 20),
                                    static_cast<int16_t>(left + 19), static_cast<int16_t>(p + 39)}))
        << k;
  }
  EXPECT_EQ(Rect(out_->feat_list[0].tile_rect),
            (std::vector<int16_t>{0, static_cast<int16_t>(p), 599, static_cast<int16_t>(639 - p)}));
  EXPECT_EQ(out_->feat_list[0].tile_index, 0);
  EXPECT_EQ(out_->feat_list[0].tensor_num, 1);
}

TEST_F(XrayMaskAlignTest, TileAndGroupCountIsBounded) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  EnergyPicture picture(1300, 512, PlaneA, PlaneB);
  // Entries are tiles times groups of four objects. 1300 columns need 3 tiles and 5 objects need 2
  // groups, which makes 6 entries where a record has 4. With one object less it is 3 x 1, which
  // fits, and num becomes 3 x 4 = 12 slots.
  std::vector<SegInstance> five(5, Object(303, {1285, 10, 1295, 20}));
  EXPECT_EQ(Run(&picture, five), 0);
  EXPECT_EQ(out_->feat_count, 0);
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{{"Error",
                                   "[SubfuncXrayMaskAlignEn] energy image or object num is out of "
                                   "range! engy_width 1300  vs nobjs 5 \n"}}));

  log_.Clear();
  five.pop_back();
  ASSERT_EQ(Run(&picture, five), 0);
  EXPECT_TRUE(FuncLines().empty());
  ASSERT_EQ(out_->feat_count, 3);
  EXPECT_EQ(out_->num, 12);
  const int16_t p = 64;
  const std::vector<std::vector<int16_t>> tiles = {
      {0, p, 639, 575}, {640, p, 1279, 575}, {1280, p, 1299, 575}};
  for (int32_t e = 0; e < 3; ++e) {
    EXPECT_EQ(Rect(out_->feat_list[e].tile_rect), tiles[e]) << e;
    EXPECT_EQ(out_->feat_list[e].tile_index, e);
  }
  // The objects lie in the third tile only.
  EXPECT_EQ(Rect(out_->objects[0].rect), (std::vector<int16_t>{0, 0, 0, 0}));
  // Slots are numbered entry * 4 + object, so the first object in the third tile is slot 8. Its
  // columns remain picture columns while its rows include the padding.
  EXPECT_EQ(Rect(out_->objects[8].rect), (std::vector<int16_t>{1285, p + 10, 1295, p + 20}));
  EXPECT_EQ(out_->objects[8].sub_type, 303);
  EXPECT_EQ(Pixel(2, p + 10, 1290 - 1280)[3], 0.1f);
  EXPECT_EQ(Pixel(2, p + 10, 20)[1], 1.0f) << "past the picture";
}

TEST_F(XrayMaskAlignTest, ObjectAcrossATileAppearsInIt) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  EnergyPicture picture(1300, 512, PlaneA, PlaneB);
  // The object spans columns 600 to 1290, so the three tiles report a piece of it each, cut at 639
  // and 1279. Tile 1 is covered from edge to edge; its column 300 is picture column 940.
  ASSERT_EQ(Run(&picture, {Object(301, {600, 10, 1290, 20})}), 0);
  ASSERT_EQ(out_->feat_count, 3);
  const int16_t p = 64;
  EXPECT_EQ(Rect(out_->objects[0].rect), (std::vector<int16_t>{600, p + 10, 639, p + 20}));
  EXPECT_EQ(Rect(out_->objects[4].rect), (std::vector<int16_t>{640, p + 10, 1279, p + 20}));
  EXPECT_EQ(Rect(out_->objects[8].rect), (std::vector<int16_t>{1280, p + 10, 1290, p + 20}));
  EXPECT_EQ(out_->objects[4].sub_type, 301);
  EXPECT_EQ(Pixel(1, p + 15, 300)[3], 0.3f);
}

TEST_F(XrayMaskAlignTest, ShortPictureIsCentredInTheTile) {
  ASSERT_EQ(UpdateList(Blocks(7)), 0);
  // 500 / 64 rounds down to 7, which matches the list, and (640 - 500) / 2 gives 70 padding rows.
  // Tile row 300 thus reads picture row 230, and column 59 of the second tile is 640 + 59 = 699,
  // the last picture column.
  EnergyPicture picture(700, 500, PlaneA, PlaneB);
  ASSERT_EQ(Run(&picture, {Object(303, {0, 0, 699, 499})}), 0);
  ASSERT_EQ(out_->feat_count, 2);
  // Rows 70 to 568 hold picture rows 0 to 498.
  for (int32_t col : {0, 300, 639}) {
    const std::vector<float> first = Pixel(0, 70, col);
    EXPECT_EQ(first[0], PlaneA(0, col) / 65535.0f);
    EXPECT_EQ(first[1], PlaneB(0, col) / 65535.0f);
    EXPECT_NEAR(first[2],
                subfunc_xray::XrayMaterialPlane(
                    subfunc_xray::XrayMaterialValue(PlaneA(0, col), PlaneB(0, col))),
                1e-6);
    EXPECT_EQ(first[3], 0.1f);
    EXPECT_EQ(Pixel(0, 568, col)[0], PlaneA(498, col) / 65535.0f);
    EXPECT_EQ(Pixel(0, 69, col), Defaults());
    EXPECT_EQ(Pixel(0, 569, col), Defaults());
    EXPECT_EQ(Pixel(0, 0, col), Defaults());
    EXPECT_EQ(Pixel(0, 639, col), Defaults());
  }
  // The second tile holds columns 640 to 699, then nothing.
  EXPECT_EQ(Pixel(1, 300, 59)[0], PlaneA(230, 699) / 65535.0f);
  EXPECT_EQ(Pixel(1, 300, 60), Defaults());
  EXPECT_EQ(Pixel(1, 300, 639), Defaults());
}

TEST_F(XrayMaskAlignTest, NoObjectsNoTiles) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  EnergyPicture picture(600, 512, PlaneA, PlaneB);
  // A leftover count that an empty object list has to clear; otherwise the record would still
  // announce tiles.
  out_->feat_count = 2;
  EXPECT_EQ(Run(&picture, {}), 0);
  EXPECT_EQ(out_->feat_count, 0);
  EXPECT_EQ(out_->num, 0);
}

TEST_F(XrayMaskAlignTest, ResizedRowsMapBackThroughTheList) {
  // The picture was halved: every 64 energy rows became 32.
  ASSERT_EQ(UpdateList(Blocks(8, 32)), 0);
  EnergyPicture picture(600, 512, PlaneA, PlaneB);
  // Moves resized columns 10 to 19 to 110 to 119. Columns are shifted but not scaled; the list
  // applies to rows.
  picture.SetPlacement(100, 0, 0, 0);
  // Resized rows 16 to 47: energy rows 32 to 94; mask rows alternate.
  SegInstance object{302, {10, 16, 19, 47}, {}, 10};
  for (int32_t m = 0; m < 32; ++m) {
    object.mask.insert(object.mask.end(), 10, static_cast<uint8_t>(m % 2 == 0 ? 1 : 0));
  }
  ASSERT_EQ(Run(&picture, {object}), 0);
  ASSERT_EQ(out_->feat_count, 1);
  const int32_t p = 64;
  EXPECT_EQ(Rect(out_->objects[0].rect), (std::vector<int16_t>{110, p + 32, 119, p + 94}));
  const int32_t col = 115;  // resized column 15 moved by the placement
  EXPECT_EQ(Pixel(0, p + 31, col)[3], 0.0f);
  EXPECT_EQ(Pixel(0, p + 32, col)[3], 0.2f);  // mask row 0
  EXPECT_EQ(Pixel(0, p + 33, col)[3], 0.2f);
  EXPECT_EQ(Pixel(0, p + 34, col)[3], 0.0f);  // mask row 1
  EXPECT_EQ(Pixel(0, p + 36, col)[3], 0.2f);  // mask row 2
  EXPECT_EQ(Pixel(0, p + 64, col)[3], 0.2f);  // second block: mask row 32 + 0 - 16
  EXPECT_EQ(Pixel(0, p + 66, col)[3], 0.0f);
  EXPECT_EQ(Pixel(0, p + 94, col)[3], 0.0f);  // mask row 31
  // Energy row 40 maps to mask row 4, which is set, so the zeros at 109 and 120 come from the
  // column limits and not from the mask.
  EXPECT_EQ(Pixel(0, p + 40, 109)[3], 0.0f);
  EXPECT_EQ(Pixel(0, p + 40, 120)[3], 0.0f);
}

TEST_F(XrayMaskAlignTest, TallPictureIsRefused) {
  // Rows above 640 would start above the tile.
  ASSERT_EQ(UpdateList(Blocks(10)), 0);
  // 700 / 64 rounds down to 10, so the list check passes and the height limit is what refuses the
  // picture. Centring it would give (640 - 700) / 2 = -30 as the first row.
  EnergyPicture picture(600, 700, PlaneA, PlaneB);
  EXPECT_EQ(Run(&picture, {Object(303, {0, 0, 9, 9})}), 0);
  EXPECT_EQ(out_->feat_count, 0);
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{
                {"Error", "[SubfuncXrayMaskAlignEn] energy image height 700 is above 640!\n"}}));
}

TEST_F(XrayMaskAlignTest, MappedRegionIsClampedToPictureAndMask) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  EnergyPicture picture(600, 512, PlaneA, PlaneB);
  // A 10 x 10 mask whose last row and column are set, on a rectangle far
  // larger than the mask and reaching past the picture.
  SegInstance object{303, {550, 500, 900, 511}, std::vector<uint8_t>(100, 0), 10};
  for (int32_t i = 0; i < 10; ++i) {
    object.mask[90 + i] = 1;
    object.mask[i * 10 + 9] = 1;
  }
  ASSERT_EQ(Run(&picture, {object}), 0);
  ASSERT_EQ(out_->feat_count, 1);
  const int32_t p = 64;
  EXPECT_EQ(Rect(out_->objects[0].rect), (std::vector<int16_t>{550, p + 500, 599, p + 511}));
  EXPECT_EQ(Pixel(0, p + 500, 550)[3], 0.0f);  // mask (0, 0)
  EXPECT_EQ(Pixel(0, p + 509, 553)[3], 0.1f);  // mask row 9
  EXPECT_EQ(Pixel(0, p + 510, 553)[3], 0.1f);  // clamped to row 9
  EXPECT_EQ(Pixel(0, p + 505, 553)[3], 0.0f);
  EXPECT_EQ(Pixel(0, p + 505, 599)[3], 0.1f);  // clamped to column 9
}

TEST_F(XrayMaskAlignTest, MissingStreamsFail) {
  ASSERT_EQ(UpdateList(Blocks(8)), 0);
  EnergyPicture picture(600, 512, PlaneA, PlaneB);
  LoaderInput input;
  input.Put("multidata_out", MultidataRecord({picture.get()}));
  EXPECT_EQ(Process(input), -2);
  // Adds a stream under a name the function does not accept, with os_out still absent. The status
  // is -2 as before, so the last log line is checked as well.
  input.Put("frame", MultidataRecord({picture.get()}));
  EXPECT_EQ(Process(input), -2);
  EXPECT_EQ(Lines().back().message, "input_type_name not supported\n");
}

TEST_F(XrayMaskAlignTest, UpdateFilesReplaceTheList) {
  ASSERT_EQ(UpdateList({16, 16, 32}), 0);
  const subfunc_xray::XrayResizeConfig& config =
      static_cast<subfunc_xray::SubfuncXrayMaskAlignEn*>(func_.get())->config();
  ASSERT_EQ(config.list.size(), 3u);
  // An end is the running sum of the lengths: 16 + 16 + 32 = 64.
  EXPECT_EQ(config.list[2].end, 64);
  // Another extension and a path without one are ignored.
  EXPECT_EQ(Update("x.cfg", ResizeListJson({64}).c_str()), 0);
  EXPECT_EQ(UpdatePath("nodot"), 0);
  // A file that cannot be opened changes nothing here.
  EXPECT_EQ(Update("absent.json", nullptr), 0);
  EXPECT_EQ(config.list.size(), 3u);
  EXPECT_EQ(FuncLines(), (std::vector<LogLine>{
                             {"Error", "[SubfuncXrayMaskAlignEn] config file is none nodot!\n"},
                             {"Error", "[SubfuncXrayMaskAlignEn] can not open config file " +
                                           dir_.path() + "/absent.json!\n"}}));
  // A file that does not parse empties it.
  log_.Clear();
  // Unlike a file that cannot be opened, one that opens but does not parse replaces the state: its
  // path is stored and the list is emptied, although Control still returns 0.
  EXPECT_EQ(Update("bad.json", "{"), 0);
  EXPECT_TRUE(config.list.empty());
  EXPECT_EQ(config.path, dir_.path() + "/bad.json");
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{{"Error", " parse json " + dir_.path() + "/bad.json error\n"}}));
}

constexpr int32_t kMaskNodeDepth = 3;

// A record holds its tile tensor only while it is out: pictures beyond the
// pool's depth keep the process at one picture's tensor.
TEST_F(XrayMaskAlignTest, PicturesBeyondThePoolKeepOneTensor) {
  // One tensor takes 640 x 640 x 7 x 4 bytes, or 11200 KiB. Three records keeping one each would
  // add about 22400 KiB after the first picture, well over this limit.
  constexpr int64_t kTensorKib = int64_t{kXrayTileSide} * kXrayTileSide *
                                 subfunc_xray::kXrayTilePlanes *
                                 static_cast<int64_t>(sizeof(float)) / 1024;
  MaskAlignNode node(dir_, kMaskNodeDepth);
  ASSERT_TRUE(node.made());
  // A first picture before the measurement puts one tensor into resident_before. Its record is
  // released at the end of this statement, so the tensor is back at the node for the next picture.
  ASSERT_NE(node.Picture(1), nullptr);
  const int64_t resident_before = ProcessStatusKib("VmRSS");
  // Round the whole pool.
  for (int i = 0; i <= kMaskNodeDepth; ++i) {
    // The record lives for one pass and hands its tensor back before the next picture. The sample
    // changes from pass to pass to show that a reused tensor was overwritten.
    const std::shared_ptr<void> record = node.Picture(static_cast<uint16_t>(2 + i));
    ASSERT_NE(record, nullptr) << i;
    EXPECT_FLOAT_EQ(MaskNodeTileSample(record), static_cast<float>(2 + i) / 65535.0f) << i;
  }
  const int64_t resident_after = ProcessStatusKib("VmRSS");
  if (resident_before >= 0 && resident_after >= 0) {
    EXPECT_LT(resident_after - resident_before, kTensorKib);
  }
  EXPECT_EQ(node.func()->spare_tensors(), 1u);
}

// Every record out at once, with two tiles each: each holds tensors of its
// own, a record held downstream keeps its own picture whatever passes
// meanwhile, and once home the node keeps four of the six.
TEST_F(XrayMaskAlignTest, RecordsOutHoldTheirOwnTensorsAndTheNodeKeepsFour) {
  MaskAlignNode node(dir_, kMaskNodeDepth);
  ASSERT_TRUE(node.made());
  std::vector<std::shared_ptr<void>> held;
  for (int i = 0; i < kMaskNodeDepth; ++i) {
    held.push_back(node.Picture(static_cast<uint16_t>(1000 + i), 1280));
    ASSERT_NE(held.back(), nullptr) << i;
  }
  // 1280 columns make two tiles, so the three records hold six tensors and none is spare.
  EXPECT_EQ(node.func()->spare_tensors(), 0u);
  // One stays out while more pictures pass through the others.
  held.resize(1);
  for (int i = 0; i < kMaskNodeDepth - 1; ++i) {
    ASSERT_NE(node.Picture(static_cast<uint16_t>(3000 + i)), nullptr) << i;
  }
  EXPECT_FLOAT_EQ(MaskNodeTileSample(held[0]), 1000.0f / 65535.0f);
  held.clear();
  // The last record brings two tensors home to a node that already has four spare, so two of the
  // six are not kept.
  EXPECT_EQ(node.func()->spare_tensors(), static_cast<size_t>(subfunc_xray::kXrayTileEntries));
}

}  // namespace
}  // namespace subfunc_test
