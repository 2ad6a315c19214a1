// The X-ray liquid check: per segmented object the inside compared with
// its surroundings on the energy picture, A regions paired with B regions,
// result code, confidence and pairs per object.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qv_test/xray_inputs.h"
#include "subfunc_findab/subfunc_xray_findab.h"
#include "xray_energy_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using subfunc_xray::FindABPair;
using subfunc_xray::FindABRegion;

constexpr const char* kFindABKey = "SUBFUNC_XRAY_LIQUID_FINDAB";
constexpr int32_t kScreen = 256;

// Regions are given as number, two position values, two energies and a last value unused here. The
// first A takes the first B at distance 1. The limit decides whether the second A keeps its
// substitute, and the results are indices into the two lists.
TEST(XrayFindABPairing, NearestThenClosestUntakenInEnergy) {
  const std::vector<FindABRegion> a = {{1, 0, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0}};
  const std::vector<FindABRegion> b = {
      {3, 0, 1, 100, 100, 0}, {4, 30, 30, 110, 110, 0}, {5, 5, 5, 5000, 5000, 0}};
  auto pairs = [](const std::vector<FindABPair>& list) {
    std::vector<std::vector<size_t>> out;
    for (const FindABPair& p : list) out.push_back({p.a, p.b});
    return out;
  };
  // The second A finds the first B taken and gets the second B (closest in
  // energy), 41 away.
  EXPECT_EQ(pairs(subfunc_xray::PairFindABRegions(a, b, 37)),
            (std::vector<std::vector<size_t>>{{0, 0}}));
  // The second A at (1, 0) and the second B at (30, 30) are sqrt(29 x 29 + 30 x 30), about 41.7,
  // apart, so 42 admits the pair that 37 refused.
  EXPECT_EQ(pairs(subfunc_xray::PairFindABRegions(a, b, 42)),
            (std::vector<std::vector<size_t>>{{0, 0}, {1, 1}}));
  // Nothing close enough: the nearest pairs.
  EXPECT_EQ(pairs(subfunc_xray::PairFindABRegions(a, b, 0)),
            (std::vector<std::vector<size_t>>{{0, 0}, {1, 0}}));
  // The fallback to nearest pairs needs a region on both sides, so an empty list gives no pairs.
  EXPECT_TRUE(subfunc_xray::PairFindABRegions(a, {}, 37).empty());
  EXPECT_TRUE(subfunc_xray::PairFindABRegions({}, b, 37).empty());
}

// Both planes must pass on their own. With A at 10000, a B of 55000 is still accepted and one of
// 56000 is not, so the brightness step has an upper bound as well as a lower one.
TEST(XrayFindABPairing, ValidPairs) {
  struct Case {
    double a1, a2, b1, b2;
    bool valid;
  };
  const Case cases[] = {
      {20000, 20000, 60000, 60000, true},
      {20000, 20000, 22000, 60000, false},  // plane 1 not brighter by the margin
      {20000, 20000, 60000, 22000, false},
      {10000, 10000, 56000, 56000, false},  // far too much brighter
      {10000, 10000, 55000, 55000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subfunc_xray::ValidFindABPair({1, 0, 0, c.a1, c.a2, 0}, {2, 0, 0, c.b1, c.b2, 0}),
              c.valid)
        << c.a1 << " " << c.b1;
  }
}

// A black screen picture whose companion is the energy picture.
class ScreenPicture : public qv_test::Rgb24Picture {
 public:
  explicit ScreenPicture(qvvis_pic_v2_t* energy) : Rgb24Picture(kScreen, kScreen, energy) {}
};

// The object (64, 64)-(127, 127) of the screen reads energy rows 72 to 132
// and columns 66 to 126 for its A pixels (rows move by 8: the energy row
// of screen row y is 4 trunc(y / 4 + 2)); `inside` columns decide which
// sampled columns hold the inside energies.
std::unique_ptr<EnergyPicture> ObjectEnergy(uint16_t in1, uint16_t in2, uint16_t ring1,
                                            uint16_t ring2, bool (*inside)(int32_t col) = nullptr) {
  // The bounds leave a small border around the sampled rows 72 to 132 and columns 66 to 126, so
  // every sample of the object reads an inside energy.
  auto in = [inside](int32_t r, int32_t c) {
    const bool col_in = inside != nullptr ? inside(c) : c >= 64 && c <= 128;
    return r >= 70 && r <= 134 && col_in;
  };
  // The lambdas capture by value, so they stay valid if they are called after this function has
  // returned.
  return std::unique_ptr<EnergyPicture>(new EnergyPicture(
      kScreen, kScreen, [=](int32_t r, int32_t c) { return in(r, c) ? in1 : ring1; },
      [=](int32_t r, int32_t c) { return in(r, c) ? in2 : ring2; }));
}

class XrayFindABTest : public XrayEnergyTest {
 protected:
  // Leaves the resize list unset; each test sends its own update before it runs a picture. The
  // record that out_ points to belongs to output_, so another call to Make would leave out_
  // dangling.
  void SetUp() override {
    XrayEnergyTest::SetUp();
    ASSERT_NE(Make(kFindABKey, "od_out"), nullptr);
    out_ = static_cast<qvpipe_output_od_t*>(record_);
    source_ = qv_test::XrayObject({64, 64, 127, 127}, 5, 0.9f);
  }
  // The box includes both corners, so 64 to 127 is 64 pixels and matches the mask's size and
  // stride. The instance points at source_, whose address ExpectResult compares later.
  SegInstance Segment(std::vector<uint8_t> mask = FullMask(64, 64)) const {
    return {1, {64, 64, 127, 127}, std::move(mask), 64, &source_};
  }
  // A null energy picture gives a screen without a companion. The screen is a local that lives
  // until Process has returned.
  int Run(EnergyPicture* energy, const std::vector<SegInstance>& objects,
          std::vector<uint8_t> classes = {}) {
    ScreenPicture screen(energy != nullptr ? energy->get() : nullptr);
    LoaderInput input;
    input.Put("frame", screen.record());
    input.Put("os_out", OsRecord(objects, std::move(classes), kScreen));
    return Process(input);
  }
  // The attribute is stored untyped; ExpectResult checks that its struct_type agrees with this
  // cast.
  const qvpipe_attr_sint32_t& Attr(int32_t i) const {
    return *static_cast<const qvpipe_attr_sint32_t*>(out_->objects[i].attr_array[0]);
  }
  // Reads the pairs of object i, one tensor of 1 x 1 x 6 floats each: two energies and Z for A,
  // then the same for B. Entry i of feat_list belongs to entry i of objects.
  std::vector<std::vector<float>> Pairs(int32_t i) const {
    std::vector<std::vector<float>> pairs;
    const qvpipe_feat_map_t& entry = out_->feat_list[i];
    for (int32_t p = 0; p < entry.tensor_num; ++p) {
      const qvpipe_tensor_t& t = entry.tensors[p];
      EXPECT_EQ(std::vector<int32_t>({t.height, t.width, t.channels}),
                std::vector<int32_t>({1, 1, 6}));
      pairs.emplace_back(t.data, t.data + t.channels);
    }
    return pairs;
  }
  void ExpectResult(int32_t i, int32_t code, float confidence) const {
    EXPECT_EQ(out_->objects[i].source_info, &source_);
    EXPECT_EQ(out_->objects[i].attr_num, 1);
    EXPECT_EQ(Attr(i).struct_type, static_cast<uint32_t>(QVPIPE_ATTR_TYPE_SINT32));
    EXPECT_EQ(Attr(i).label, 174);
    EXPECT_EQ(Attr(i).value, code);
    EXPECT_FLOAT_EQ(Attr(i).confidence, confidence);
  }
  // Builds the expected six floats for equal energies in both planes: energies over 65535 and
  // material values over 20. A value of B below zero becomes 0.001: at 60000 the formula gives
  // about -21.9, or -1.1 after scaling. A negative Z of A is kept as it is.
  static std::vector<float> PairOf(double a, double b) {
    const double za = subfunc_xray::XrayMaterialValue(a, a) / 20;
    double zb = subfunc_xray::XrayMaterialValue(b, b) / 20;
    if (zb < 0) zb = 0.001;
    return {static_cast<float>(a / 65535), static_cast<float>(a / 65535), static_cast<float>(za),
            static_cast<float>(b / 65535), static_cast<float>(b / 65535), static_cast<float>(zb)};
  }
  static void ExpectPair(const std::vector<float>& got, const std::vector<float>& want) {
    // Stops this helper before the loop would index past the shorter vector.
    ASSERT_EQ(got.size(), want.size());
    for (size_t v = 0; v < got.size(); ++v) EXPECT_NEAR(got[v], want[v], 1e-5) << v;
  }

  qvpipe_output_od_t* out_ = nullptr;
  qvpipe_od_object_t source_{};
};

// Four blocks of 64 screen rows map each row to the same energy row before FindAB's own shift. The
// ring is 40000 brighter than the inside, which ValidFindABPair accepts, so the object gets code
// 32 and one pair.
TEST_F(XrayFindABTest, DarkInsideBrightRingIsPaired) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  auto energy = ObjectEnergy(20000, 20000, 60000, 60000);
  // A marker value: Process reports its object count in feat_count and must leave num alone.
  out_->num = 77;
  ASSERT_EQ(Run(energy.get(), {Segment()}), 0);
  EXPECT_TRUE(FuncLines().empty());
  ASSERT_EQ(out_->feat_count, 1);
  EXPECT_EQ(out_->num, 77) << "num is not written";
  ExpectResult(0, 32, 1.0f);
  const auto pairs = Pairs(0);
  ASSERT_EQ(pairs.size(), 1u);
  ExpectPair(pairs[0], PairOf(20000, 60000));
  EXPECT_EQ(pairs[0][5], 0.001f) << "a negative Z of B";
}

// The two blobs are separate regions with equal energies, so both pairs carry the same six values.
// The number of pairs shows that neither blob was dropped or merged.
TEST_F(XrayFindABTest, EveryLabelledRegionOfTheObjectIsPaired) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  // Two blobs of the mask: screen columns 64..87 and 104..127.
  std::vector<uint8_t> mask(64 * 64, 0);
  for (int32_t r = 0; r < 64; ++r) {
    // Mask column c is screen column 64 + c, so the gap from 24 to 39 covers screen columns 88 to
    // 103.
    for (int32_t c = 0; c < 64; ++c) mask[r * 64 + c] = c < 24 || c >= 40;
  }
  // Each range reaches one column past its blob, and the columns between them hold the ring's
  // energies.
  auto energy = ObjectEnergy(20000, 20000, 60000, 60000, [](int32_t c) {
    return (c >= 64 && c <= 88) || (c >= 104 && c <= 128);
  });
  ASSERT_EQ(Run(energy.get(), {Segment(mask)}), 0);
  ASSERT_EQ(out_->feat_count, 1);
  ExpectResult(0, 32, 1.0f);
  const auto pairs = Pairs(0);
  ASSERT_EQ(pairs.size(), 2u);
  ExpectPair(pairs[0], PairOf(20000, 60000));
  ExpectPair(pairs[1], PairOf(20000, 60000));
}

// Both cases end with code 16 before pairing matters. In the second, 36 x 40000 and 320 x 4500
// both come to 1440000, which makes the two sides equal although single pixels differ widely.
TEST_F(XrayFindABTest, UniformOrBrightObjectsNeedNoPairs) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  struct Case {
    const char* name;
    uint16_t in;
    uint16_t ring;
  };
  // Equal means: 36 eroded pixels of 40000 and 320 ring pixels of 4500.
  const Case cases[] = {{"mostly high energy", 60000, 60000},
                        {"inside like its ring", 40000, 4500}};
  for (const Case& c : cases) {
    auto energy = ObjectEnergy(c.in, c.in, c.ring, c.ring);
    ASSERT_EQ(Run(energy.get(), {Segment()}), 0) << c.name;
    ASSERT_EQ(out_->feat_count, 1) << c.name;
    ExpectResult(0, 16, 1.0f);
    const auto pairs = Pairs(0);
    // An object without pairs still carries one tensor, filled with zeros, so its feature entry is
    // not empty.
    EXPECT_EQ(pairs, (std::vector<std::vector<float>>{{0, 0, 0, 0, 0, 0}})) << c.name;
  }
}

// The ring is just 2000 brighter than the inside, too little for ValidFindABPair. The object gets
// code 18, a third of the confidence and the zero tensor.
TEST_F(XrayFindABTest, NoValidPairGivesCode18) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  auto energy = ObjectEnergy(20000, 20000, 22000, 22000);
  ASSERT_EQ(Run(energy.get(), {Segment()}), 0);
  ASSERT_EQ(out_->feat_count, 1);
  ExpectResult(0, 18, 1.0f / 3);
  EXPECT_EQ(Pairs(0), (std::vector<std::vector<float>>{{0, 0, 0, 0, 0, 0}}));
}

// Uses the energies of the test that finds a pair, so the class map alone causes the different
// result. Without B regions the object ends like one whose pairs were all refused.
TEST_F(XrayFindABTest, ClassMapClearsTheSurroundings) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  auto energy = ObjectEnergy(20000, 20000, 60000, 60000);
  // Class 1 everywhere: no B pixel is left to pair with.
  ASSERT_EQ(Run(energy.get(), {Segment()}, std::vector<uint8_t>(kScreen * kScreen, 1)), 0);
  ASSERT_EQ(out_->feat_count, 1);
  ExpectResult(0, 18, 1.0f / 3);
}

// Screen row 247 still maps to 252, but row 248 gives 4 x trunc(62 + 2) = 256 and row 255 gives
// 260, both beyond the last row 255. Those reads have to be brought back into the picture.
TEST_F(XrayFindABTest, RegionAtThePictureEdgeReadsInsideTheEnergyPicture) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  // Screen rows near the bottom map below the energy picture's last row.
  auto energy = ObjectEnergy(60000, 60000, 60000, 60000);
  source_.rect = {200, 200, 255, 255};
  // The box from 200 to 255 is 56 pixels wide, so the mask and its stride change with it.
  SegInstance corner{1, {200, 200, 255, 255}, FullMask(56, 56), 56, &source_};
  ASSERT_EQ(Run(energy.get(), {corner}), 0);
  ASSERT_EQ(out_->feat_count, 1);
  ExpectResult(0, 16, 1.0f);
}

// The 21st object is left out with a warning and the run still returns 0. Index 19 is the last one
// filled.
TEST_F(XrayFindABTest, AtMostTwentyObjects) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  SetLevel(ALG_LOG_WARNING);
  auto energy = ObjectEnergy(60000, 60000, 60000, 60000);
  ASSERT_EQ(Run(energy.get(), std::vector<SegInstance>(21, Segment())), 0);
  EXPECT_EQ(out_->feat_count, 20);
  EXPECT_EQ(
      FuncLines(),
      (std::vector<LogLine>{{"Warning", "[FindAB] 21 objects, only the first 20 are checked\n"}}));
  ExpectResult(19, 16, 1.0f);
}

// The bad object comes second, so the first may already have been handled when the failure is
// found. The count must still drop to 0, not stay at 1 or at the old 5.
TEST_F(XrayFindABTest, ObjectWithoutSourceOrMaskFailsTheView) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  auto energy = ObjectEnergy(60000, 60000, 60000, 60000);
  SegInstance no_source = Segment();
  no_source.source = nullptr;
  out_->feat_count = 5;
  EXPECT_EQ(Run(energy.get(), {Segment(), no_source}), -2);
  EXPECT_EQ(out_->feat_count, 0) << "nothing half-written";
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{{"Error", "[FindAB] object 1 has no source or mask\n"}}));
  // The explicit empty vector replaces the full default mask.
  EXPECT_EQ(Run(energy.get(), {Segment({})}), -2);
}

// Leaving out either required stream returns -2.
TEST_F(XrayFindABTest, MissingStreamsFail) {
  ASSERT_EQ(UpdateList({64, 64, 64, 64}), 0);
  auto energy = ObjectEnergy(60000, 60000, 60000, 60000);
  ScreenPicture screen(energy->get());
  LoaderInput only_frame;
  only_frame.Put("frame", screen.record());
  EXPECT_EQ(Process(only_frame), -2);
  LoaderInput only_objects;
  only_objects.Put("os_out", OsRecord({Segment()}));
  EXPECT_EQ(Process(only_objects), -2);
  // An unsupported stream name also returns -2, so the log message below is what tells the two
  // failures apart.
  only_objects.Put("od_out", OsRecord({}));
  EXPECT_EQ(Process(only_objects), -2);
  EXPECT_EQ(Lines().back().message, "input_type_name not supported\n");
}

// Three entries cover 3 x 64 = 192 energy rows, not the picture's 256. The mismatch is logged and
// clears the old feat_count, yet the call returns 0, so callers see a processed view without
// results.
TEST_F(XrayFindABTest, EnergyPictureMustFitTheList) {
  ASSERT_EQ(UpdateList({16, 16, 32}), 0);
  auto energy = ObjectEnergy(20000, 20000, 60000, 60000);
  out_->feat_count = 4;
  ASSERT_EQ(Run(energy.get(), {Segment()}), 0);
  EXPECT_EQ(out_->feat_count, 0);
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{{"Error", "[Config] does not match this machine, " + dir_.path() +
                                                "/resize.json! engy_height 256  vs "
                                                "resize_length 3 \n"}}));
  // Clears the log so that the next comparison sees the line of the missing energy picture alone.
  log_.Clear();
  ASSERT_EQ(Run(nullptr, {Segment()}), 0);
  EXPECT_EQ(FuncLines(), (std::vector<LogLine>{{"Error", "energy image is NULL\n"}}));
}

// An update returns 0 even when its file is ignored or unreadable, so the list and the log are
// what show the outcome.
TEST_F(XrayFindABTest, UpdateFilesReplaceTheList) {
  // A reference to the live configuration, so each check below sees the list as the latest update
  // left it.
  const subfunc_xray::XrayResizeConfig& config =
      static_cast<subfunc_xray::SubfuncXrayFindAB*>(func_.get())->config();
  ASSERT_EQ(UpdateList({16, 16, 32}), 0);
  ASSERT_EQ(config.list.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>({config.list[0].length, config.list[0].end, config.list[1].end,
                                  config.list[2].length, config.list[2].end}),
            std::vector<int32_t>({16, 16, 32, 32, 64}));
  // Neither a file with another extension nor a path without a dot touches the list. The first
  // passes without a log line, the second logs an error.
  EXPECT_EQ(Update("x.cfg", ResizeListJson({64}).c_str()), 0);
  EXPECT_EQ(UpdatePath("nodot"), 0);
  EXPECT_EQ(config.list.size(), 3u);
  // A file that cannot be opened empties the list here.
  EXPECT_EQ(Update("absent.json", nullptr), 0);
  EXPECT_TRUE(config.list.empty());
  const std::string absent = dir_.path() + "/absent.json";
  // The absent file accounts for two lines, since the parse is still attempted after the open has
  // failed.
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{{"Error", "[Config] config file is none nodot!\n"},
                                  {"Error", "[Config] can not open config file " + absent + "!\n"},
                                  {"Error", " parse json " + absent + " error\n"}}));
}

}  // namespace
}  // namespace subfunc_test
