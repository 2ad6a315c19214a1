/*
 * Checks three loaders that turn feature data into records whose raw_data holds the values. The
 * first reads features from detections, classification attributes and picture extensions; the
 * second makes a record for each tensor and attaches a copy of the detection's attribute; the
 * third shares the detections out among feature groups and keeps the groups' boxes for later
 * reading. Each fixture creates its loader by name and builds inputs from structures linked by raw
 * pointers, which the record store keeps alive while Load follows them. Many cases set counts that
 * disagree with the arrays, to fix which entries may be read.
 */
#include "dataloaders/dataloader_feature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataloader_fixture.h"

namespace {

using loader_test::Detections;
using loader_test::FeatureBlock;
using loader_test::LoaderFixture;
using loader_test::PictureFieldsZero;
using loader_test::Ramp;
using loader_test::RecordStore;
using qv_test::LoaderInput;
using LogLines = std::vector<ox_test::LogLine>;

// ---- DataloaderFEATINPUT ----

class FeatInputTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderFEATINPUT");
  }
  // A picture whose version-`version` extension lists the given items.
  std::shared_ptr<qvvis_pic_v2_t> PictureWithItems(
      int32_t version, const std::vector<const qvivs_extra_feature_tag*>& items) {
    auto picture = qv_test::LoaderPicture(64, 32, 1);
    qvivs_pic_ext_tag ext{};
    ext.version = version;
    std::vector<const qvivs_extra_data_tag*> pointers;
    for (const auto* item : items) {
      // The extension lists its items through a general type, so the feature items are cast to it.
      // A null item stays null and tests that the loader steps over it.
      pointers.push_back(reinterpret_cast<const qvivs_extra_data_tag*>(item));
    }
    // Read the count before the list is moved into the store, as a vector that has been moved from
    // need not keep its size.
    ext.extra_num = static_cast<int32_t>(pointers.size());
    ext.extra_data = store_->KeepArray(std::move(pointers));
    picture->extension = store_->Keep(ext);
    return picture;
  }
  // Copies the block's bytes into the store, so the item does not depend on the lifetime of the
  // block passed in.
  const qvivs_extra_feature_tag* Item(int32_t kind, const FeatureBlock& block) {
    qvivs_extra_feature_tag item{};
    item.kind = kind;
    item.data = store_->KeepArray(block.bytes);
    item.length = block.length;
    return store_->Keep(item);
  }
};

// Entries past the detection count have no detection of this frame: the
// objects there are left from an earlier one, or past the array.
TEST_F(FeatInputTest, DetectionFeaturesGiveOneRecordPerEntryWhateverTheObjectCount) {
  // Three entries meet counts below, equal to and above their own number, and each time three
  // records must come out.
  for (const int32_t num : {1, 3, 5}) {
    SCOPED_TRACE(num);
    RecordStore* s = store_.get();
    auto od = loader_test::OdWithFeatures(
        store_, Detections(5),
        {loader_test::FeatureEntry(s, {loader_test::Tensor(s, 1, 2, 2, Ramp(4, 0)),
                                       loader_test::Tensor(s, 1, 0, 512, Ramp(512, 50)),
                                       // Two negative sizes make no positive count.
                                       loader_test::Tensor(s, -1, -2, 2, Ramp(4, 90)),
                                       loader_test::Tensor(s, 1, 1, 2, Ramp(2, 10))}),
         loader_test::FeatureEntry(s, {}),
         loader_test::FeatureEntry(s, {loader_test::Tensor(s, 1, 1, 3, Ramp(3, 20))})});
    // Overrides the count after building, so the five objects stay in the array while the record
    // announces only num of them.
    od->num = num;
    const auto records = Load(LoaderInput().Put("od_out", od));
    ASSERT_EQ(records.size(), 3u);
    // The values of an entry's tensors are joined in order: 1 * 2 * 2 = 4 values from 0, none from
    // the tensor with a zero size, none from the one with negative sizes, and two from 10.
    EXPECT_EQ(records[0].raw_data, (std::vector<float>{0, 1, 2, 3, 10, 11}));
    EXPECT_TRUE(records[1].raw_data.empty());
    EXPECT_EQ(records[2].raw_data, (std::vector<float>{20, 21, 22}));
    for (size_t j = 0; j < records.size(); ++j) {
      // With num = 1 only the first record points to a detection. The other two keep their values
      // but have a null source, although objects exist at those positions.
      EXPECT_EQ(records[j].src_object, static_cast<int32_t>(j) < num ? &od->objects[j] : nullptr);
      EXPECT_TRUE(PictureFieldsZero(records[j]));
    }
    EXPECT_TRUE(TakeLines().empty());
  }
}

// Any label: a feature container may be given another. Only the custom
// kind has a payload pointer: an integer attribute's value sits there.
TEST_F(FeatInputTest, EveryCustomClassificationAttributeGivesARecordWhateverItsLabel) {
  const FeatureBlock first = loader_test::MakeFeatureBlock(Ramp(3, 7));
  const FeatureBlock second = loader_test::MakeFeatureBlock(Ramp(2, 100));
  const FeatureBlock third = loader_test::MakeFeatureBlock(Ramp(1, 50));
  auto* a = loader_test::CustomAttribute(store_.get(), QVPIPE_ATTR_LABEL_FEATURE,
                                         loader_test::FeatureOutput(store_.get(), &first));
  auto* b = loader_test::CustomAttribute(store_.get(), 5,
                                         loader_test::FeatureOutput(store_.get(), &second));
  auto* c = loader_test::CustomAttribute(store_.get(), QVPIPE_ATTR_LABEL_FEATURE,
                                         loader_test::FeatureOutput(store_.get(), &third));
  // Changes only the type mark and leaves the payload in place, so the loader has to decide by the
  // type and not by whether the pointer looks usable.
  c->struct_type = QVPIPE_ATTR_TYPE_SINT32;
  // The integer attribute stands between the two custom ones, which shows that it is skipped
  // without ending the loop.
  auto oc = loader_test::OcWithAttributes(store_, {{a, c, b}});
  const auto records = Load(LoaderInput().Put("oc_out", oc));
  EXPECT_EQ(TakeLines(), (LogLines{{"Error",
                                    "the dataloader_feat_input attr kind is 2 not "
                                    "QVPIPE_ATTR_TYPE_CUSTOM!\n"}}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].raw_data, (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(records[1].raw_data, (std::vector<float>{100, 101}));
  for (const auto& record : records) {
    EXPECT_EQ(record.src_object, nullptr);
    EXPECT_TRUE(PictureFieldsZero(record));
  }
}

// Each case puts one broken attribute before a good one. The log line names what was missing, and
// the good attribute's record must still follow.
TEST_F(FeatInputTest, BrokenAttributesAreLoggedAndSkipped) {
  const FeatureBlock good = loader_test::MakeFeatureBlock(Ramp(2, 1));
  FeatureBlock header_only = loader_test::MakeFeatureBlock({});
  FeatureBlock short_block = loader_test::MakeFeatureBlock({});
  // One byte short of the 40 that the head takes up, so the block is refused before any of its
  // values are read.
  short_block.length = 39;
  RecordStore* s = store_.get();
  auto* null_value = loader_test::FeatureOutput(s, nullptr);
  auto* null_block = loader_test::FeatureOutput(s, &good);
  // The output and its value exist and only the innermost pointer is null. The loader logs the
  // same line as for a null value.
  null_block->value->pfeat = nullptr;
  struct Case {
    const char* what;
    void* attribute;
    LogLines lines;
    size_t records;  // before the good attribute's record
  };
  const Case cases[] = {
      {"null attribute",
       nullptr,
       {{"Error",
         "the dataloader_feat_input qvpipe_attr_custom_t meta_attr attr_array is nullptr!\n"}},
       0},
      {"null payload",
       loader_test::CustomAttribute(s, 44, nullptr),
       {{"Error", "the dataloader_feat_input qvivs_alg_cbir_p_feat_output_t value is nullptr!\n"}},
       0},
      {"null value",
       loader_test::CustomAttribute(s, 44, null_value),
       {{"Error", "the qvivs_alg_cbir_p_feat_t pfeat is nullptr!\n"}},
       0},
      {"null block",
       loader_test::CustomAttribute(s, 44, null_block),
       {{"Error", "the qvivs_alg_cbir_p_feat_t pfeat is nullptr!\n"}},
       0},
      {"block shorter than its head",
       loader_test::CustomAttribute(s, 44, loader_test::FeatureOutput(s, &short_block)),
       {{"Error", "feature block length 39 < 40!\n"}},
       0},
      {"head only",
       loader_test::CustomAttribute(s, 44, loader_test::FeatureOutput(s, &header_only)),
       {},
       1},
  };
  auto* last = loader_test::CustomAttribute(s, 44, loader_test::FeatureOutput(s, &good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto oc = loader_test::OcWithAttributes(store_, {{c.attribute, last}});
    const auto records = Load(LoaderInput().Put("oc_out", oc));
    EXPECT_EQ(TakeLines(), c.lines);
    // The extra one is the record of the good attribute, which is last in the list.
    ASSERT_EQ(records.size(), c.records + 1);
    if (c.records == 1) {
      // A block with only a head is valid: it gives a record without values and logs nothing.
      EXPECT_TRUE(records[0].raw_data.empty());
    }
    EXPECT_EQ(records.back().raw_data, (std::vector<float>{1, 2}));
  }
}

TEST_F(FeatInputTest, ExtensionItemsOfKind44OnlyAndOnlyInVersion2) {
  const FeatureBlock a = loader_test::MakeFeatureBlock(Ramp(2, 5));
  const FeatureBlock b = loader_test::MakeFeatureBlock(Ramp(1, 9));
  const std::vector<const qvivs_extra_feature_tag*> items = {
      Item(44, a), Item(QVIVS_EXTRA_DATA_LLM_TEXT, a), nullptr, Item(3, b), Item(44, b)};
  auto records = Load(LoaderInput().Put("frame", PictureWithItems(2, items)));
  // Of the five items only the first and the last have kind 44. Those of other kinds and the null
  // one are passed over without a log line.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].raw_data, (std::vector<float>{5, 6}));
  EXPECT_EQ(records[1].raw_data, (std::vector<float>{9}));
  EXPECT_TRUE(PictureFieldsZero(records[0]));
  EXPECT_TRUE(TakeLines().empty());

  // The items are the same as before, so only the version number can explain the empty result.
  EXPECT_TRUE(Load(LoaderInput().Put("frame", PictureWithItems(1, items))).empty());
  auto no_list = PictureWithItems(2, items);
  // The count still says five, so the loader has to test the list pointer itself and not only the
  // count.
  static_cast<qvivs_pic_ext_tag*>(no_list->extension)->extra_data = nullptr;
  EXPECT_TRUE(Load(LoaderInput().Put("frame", no_list)).empty());
  EXPECT_TRUE(Load(LoaderInput().Put("frame", qv_test::LoaderPicture(8, 8, 0))).empty());
}

// Each source carries one value, 1, 2 or 3, so the values show the order in which the sources were
// read. The frame has the first key in sorted order, yet its extension must come last: the order
// follows the kind of source and not the map.
TEST_F(FeatInputTest, DetectionsThenClassificationsThenExtension) {
  RecordStore* s = store_.get();
  const FeatureBlock oc_block = loader_test::MakeFeatureBlock({2});
  const FeatureBlock ext_block = loader_test::MakeFeatureBlock({3});
  auto od = loader_test::OdWithFeatures(
      store_, Detections(1),
      {loader_test::FeatureEntry(s, {loader_test::Tensor(s, 1, 1, 1, {1})})});
  auto oc = loader_test::OcWithAttributes(
      store_, {{loader_test::CustomAttribute(s, 44, loader_test::FeatureOutput(s, &oc_block))}});
  // Keys chosen so that the map may yield them in any order.
  LoaderInput input;
  input.Put("frame", PictureWithItems(2, {Item(44, ext_block)}), "a")
      .Put("oc_out", oc, "b")
      .Put("od_out", od, "c");
  const auto records = Load(input);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].raw_data, std::vector<float>{1});
  EXPECT_EQ(records[1].raw_data, std::vector<float>{2});
  EXPECT_EQ(records[2].raw_data, std::vector<float>{3});
  EXPECT_TRUE(Load(LoaderInput()).empty());
}

// ---- DataloaderLIQUIDOC ----

class LiquidOcTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderLIQUIDOC");
  }
  // Detections whose first attribute is an integer attribute of label
  // 174 and value 10 + i, and whose source is source_ + i.
  std::vector<qvpipe_od_object_t> AttributedDetections(size_t count) {
    std::vector<qvpipe_od_object_t> objects = Detections(count);
    for (size_t i = 0; i < count; ++i) {
      qvpipe_attr_sint32_t attribute{};
      attribute.size = QVPIPE_ATTR_SINT32_SIZE;
      attribute.struct_type = QVPIPE_ATTR_TYPE_SINT32;
      attribute.label = QVPIPE_ATTR_LABEL_LIQUID_CLASS;
      attribute.value = static_cast<int32_t>(10 + i);
      // The attribute array is a list of pointers, so the attribute and the list holding its
      // address are both kept in the store.
      std::vector<void*> pointers = {store_->Keep(attribute)};
      objects[i].attr_array = store_->KeepArray(pointers);
      objects[i].attr_num = 1;
      objects[i].source_info = &sources_[i];
    }
    return objects;
  }
  // Only the addresses matter, as distinct marks for the detections. The size limits
  // AttributedDetections to a count of 4.
  int sources_[4] = {};
};

TEST_F(LiquidOcTest, EachTensorGivesARecordWithItsDetectionsSourceAndAttribute) {
  RecordStore* s = store_.get();
  auto od = loader_test::OdWithFeatures(
      store_, AttributedDetections(2),
      {loader_test::FeatureEntry(
           s, {loader_test::Tensor(s, 2, 2, 3, Ramp(12, 0)), loader_test::Tensor(s, 1, 1, 1, {40}),
               loader_test::Tensor(s, 7, 7, 0, Ramp(49, 0))}),
       loader_test::FeatureEntry(s, {loader_test::Tensor(s, 9, 9, 2, Ramp(162, 60))})});
  const auto records = Load(LoaderInput().Put("od_out", od));
  // Three tensors in the first entry and one in the second make four records. The tensor with 0
  // channels still counts and gives a record without values.
  ASSERT_EQ(records.size(), 4u);
  // The first `channels` words, not height x width x channels.
  EXPECT_EQ(records[0].raw_data, (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(records[1].raw_data, std::vector<float>{40});
  EXPECT_TRUE(records[2].raw_data.empty());
  EXPECT_EQ(records[3].raw_data, (std::vector<float>{60, 61}));
  const void* expected_sources[] = {&sources_[0], &sources_[0], &sources_[0], &sources_[1]};
  for (size_t r = 0; r < records.size(); ++r) {
    EXPECT_EQ(records[r].src_object, expected_sources[r]);
    EXPECT_TRUE(PictureFieldsZero(records[r]));
    const auto* copy = records[r].custom_data.Get<qvpipe_attr_sint32_t>();
    ASSERT_NE(copy, nullptr);
    // Records 0 to 2 come from detection 0 with value 10, and record 3 from detection 1 with value
    // 11.
    EXPECT_EQ(copy->value, r < 3 ? 10 : 11);
    EXPECT_EQ(copy->label, QVPIPE_ATTR_LABEL_LIQUID_CLASS);
    // The addresses must differ: the record holds a copy and does not point into the input.
    EXPECT_NE(copy, od->objects[r < 3 ? 0 : 1].attr_array[0]);
  }
  // Each record owns its copy.
  records[0].custom_data.Get<qvpipe_attr_sint32_t>()->value = 99;
  // Writing through one record must change neither its sibling, made from the same detection, nor
  // the input's own attribute.
  EXPECT_EQ(records[1].custom_data.Get<qvpipe_attr_sint32_t>()->value, 10);
  EXPECT_EQ(static_cast<const qvpipe_attr_sint32_t*>(od->objects[0].attr_array[0])->value, 10);
}

// The empty entry uses up detection 0, so the tensor of the second entry belongs to detection 1
// with source 1 and value 11. Pairing by records made so far would wrongly give detection 0.
TEST_F(LiquidOcTest, AnEntryWithoutTensorsStillPairsTheNextEntryWithTheNextDetection) {
  RecordStore* s = store_.get();
  auto od = loader_test::OdWithFeatures(
      store_, AttributedDetections(2),
      {loader_test::FeatureEntry(s, {}),
       loader_test::FeatureEntry(s, {loader_test::Tensor(s, 1, 1, 1, {5})})});
  const auto records = Load(LoaderInput().Put("od_out", od));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].src_object, &sources_[1]);
  EXPECT_EQ(records[0].custom_data.Get<qvpipe_attr_sint32_t>()->value, 11);
}

// Entries pair with detections only up to the smaller of the two counts:
// objects past the count are stale (left from an earlier frame) or past the
// array itself.
TEST_F(LiquidOcTest, OnlyEntriesWithADetectionOfThisFramePair) {
  struct Case {
    size_t objects;  // allocated
    int32_t num;
    size_t entries;
    size_t records;
  };
  // Each entry has one tensor, so the record count equals the number of pairs: num 1 with 3
  // entries gives 1, and num 2 with 1 entry gives 1. A negative num pairs nothing, like 0.
  const Case cases[] = {
      {4, 1, 3, 1}, {4, 0, 3, 0}, {1, 1, 3, 1}, {2, 2, 1, 1}, {3, -5, 3, 0},
  };
  RecordStore* s = store_.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.objects << " objects, num " << c.num << ", " << c.entries << " entries");
    std::vector<qvpipe_feat_map_t> entries;
    for (size_t e = 0; e < c.entries; ++e) {
      entries.push_back(loader_test::FeatureEntry(s, {loader_test::Tensor(s, 1, 1, 1, {5})}));
    }
    auto od = loader_test::OdWithFeatures(store_, AttributedDetections(c.objects), entries);
    // Set after building, so the announced count can differ from the number of objects allocated.
    od->num = c.num;
    const auto records = Load(LoaderInput().Put("od_out", od));
    ASSERT_EQ(records.size(), c.records);
    for (size_t r = 0; r < records.size(); ++r) EXPECT_EQ(records[r].src_object, &sources_[r]);
  }
}

TEST_F(LiquidOcTest, InputsItCannotReadGiveNoRecord) {
  RecordStore* s = store_.get();
  auto entry = [&] { return loader_test::FeatureEntry(s, {loader_test::Tensor(s, 1, 1, 1, {5})}); };
  auto no_features = loader_test::OdWithFeatures(store_, AttributedDetections(1), {});
  auto no_attributes =
      loader_test::OdWithFeatures(store_, AttributedDetections(2), {entry(), entry()});
  // Only the first detection loses its attributes. The second must still give its record, so the
  // loss skips one pair and does not stop the loader.
  no_attributes->objects[0].attr_array = nullptr;
  auto null_attribute = loader_test::OdWithFeatures(store_, AttributedDetections(1), {entry()});
  // The list and its count of 1 remain, but the entry is null, so the entry itself has to be
  // checked as well.
  null_attribute->objects[0].attr_array[0] = nullptr;
  // A list counted empty is not read, whatever its pointer holds.
  auto no_attribute_count = loader_test::OdWithFeatures(store_, AttributedDetections(1), {entry()});
  no_attribute_count->objects[0].attr_num = 0;
  EXPECT_TRUE(Load(LoaderInput().Put("od_out", no_features)).empty());
  EXPECT_TRUE(Load(LoaderInput().Put("od_out", null_attribute)).empty());
  EXPECT_TRUE(Load(LoaderInput().Put("od_out", no_attribute_count)).empty());
  EXPECT_TRUE(Load(LoaderInput().Put("frame", qv_test::LoaderPicture(8, 8, 0))).empty());
  const auto records = Load(LoaderInput().Put("od_out", no_attributes));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].src_object, &sources_[1]);
  // All of these inputs are passed over without a log line, unlike the broken attributes of the
  // loader above.
  EXPECT_TRUE(TakeLines().empty());
}

// ---- DataloaderOBJFEATINPUT ----

class ObjFeatInputTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderOBJFEATINPUT");
    picture_ = qv_test::LoaderPicture(320, 240, 2);
  }
  // The defaults describe an input that passes the count checks. A test overrides one argument to
  // fail one check or to recognise the carried word.
  std::shared_ptr<qvivs_input_tag> Multidata(int32_t num_frame = 1, int32_t counts = 1,
                                             uint32_t carried = 0x5A5A1234u) {
    qvivs_input_picture_tag data{};
    data.image_num = 1;
    // The counts argument goes into this field alone while image_num stays 1, so the image count
    // cases depend on image_num2.
    data.image_num2 = counts;
    data.carried = carried;
    // A plain pointer to the fixture's picture. The loader writes through it, so a Load with this
    // input can change picture_ itself.
    data.picture = picture_.get();
    return loader_test::MultidataPayloads(store_, {store_->Keep(data)}, num_frame);
  }
  // `groups` groups, each with one 1 x 1 x 2 tensor of values 100 g, ...
  std::shared_ptr<qvpipe_output_od_t> Groups(size_t detections, size_t groups) {
    RecordStore* s = store_.get();
    std::vector<qvpipe_feat_map_t> entries;
    for (size_t g = 0; g < groups; ++g) {
      entries.push_back(loader_test::FeatureEntry(
          s, {loader_test::Tensor(s, 1, 1, 2, Ramp(2, 100.0f * static_cast<float>(g)))}));
    }
    return loader_test::OdWithFeatures(store_, Detections(detections), std::move(entries));
  }
  // The group boxes are read through the concrete class. The cast holds because SetUp created the
  // loader under that class's name.
  const std::vector<DataloaderOBJFEATINPUT::RectList>& GroupRects() {
    return static_cast<DataloaderOBJFEATINPUT&>(*loader_).GetGroupRects();
  }
  std::shared_ptr<qvvis_pic_v2_t> picture_;
};

// Ten detections for three groups give 10 / 3 = 3 each by whole division. Group g takes detections
// 3g to 3g + 2, and the tenth belongs to no group.
TEST_F(ObjFeatInputTest, DetectionsAreSharedOutInEqualGroups) {
  auto od = Groups(10, 3);
  const auto records = Load(LoaderInput().Put("multidata_out", Multidata()).Put("od_out", od));
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(GroupRects().size(), 3u);
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    const auto* rects = records[g].custom_data.Get<DataloaderOBJFEATINPUT::RectList>();
    ASSERT_NE(rects, nullptr);
    ASSERT_EQ(rects->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*rects)[i].left, od->objects[3 * g + i].rect.left);
      EXPECT_EQ((*rects)[i].bottom, od->objects[3 * g + i].rect.bottom);
      // The loader's own list must agree with the copy that travels in the record.
      EXPECT_EQ(GroupRects()[g][i].left, od->objects[3 * g + i].rect.left);
    }
    EXPECT_EQ(records[g].raw_data, (std::vector<float>{100.0f * static_cast<float>(g),
                                                       100.0f * static_cast<float>(g) + 1}));
    EXPECT_EQ(std::memcmp(&records[g].frame, picture_.get(), 412), 0);
    EXPECT_EQ(records[g].image.image_info.width, 320);
    // The boxes travel in custom_data, so the record's own rectangle stays zero.
    EXPECT_EQ(records[g].rect.lr.x, 0);
    EXPECT_EQ(records[g].rect.lr.y, 0);
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(ObjFeatInputTest, TensorSizesAndEmptyGroups) {
  RecordStore* s = store_.get();
  auto od = loader_test::OdWithFeatures(
      store_, Detections(2),
      {loader_test::FeatureEntry(s, {loader_test::Tensor(s, 1, 0, 512, Ramp(512, 0)),
                                     loader_test::Tensor(s, 1, 1, 512, Ramp(512, 3))})});
  auto records = Load(LoaderInput().Put("multidata_out", Multidata()).Put("od_out", od));
  ASSERT_EQ(records.size(), 1u);
  // The tensor with a zero size adds nothing, so the values are exactly those of the second
  // tensor.
  EXPECT_EQ(records[0].raw_data, Ramp(512, 3));
  EXPECT_EQ(records[0].custom_data.Get<DataloaderOBJFEATINPUT::RectList>()->size(), 2u);
  // More groups than detections: every group without boxes.
  records = Load(LoaderInput().Put("multidata_out", Multidata()).Put("od_out", Groups(2, 3)));
  ASSERT_EQ(records.size(), 3u);
  for (const auto& list : GroupRects()) EXPECT_TRUE(list.empty());
  // Without groups there is nothing to share the detections among: no record results, and the list
  // left by the call before is emptied.
  EXPECT_TRUE(
      Load(LoaderInput().Put("multidata_out", Multidata()).Put("od_out", Groups(4, 0))).empty());
  EXPECT_TRUE(GroupRects().empty());
}

// The group list belongs to the loader and outlives a call, so each Load must start it afresh. If
// it grew instead, the second call would leave four groups and not two.
TEST_F(ObjFeatInputTest, EachCallLeavesOnlyItsOwnGroups) {
  Load(LoaderInput().Put("multidata_out", Multidata()).Put("od_out", Groups(6, 2)));
  ASSERT_EQ(GroupRects().size(), 2u);
  Load(LoaderInput().Put("multidata_out", Multidata()).Put("od_out", Groups(6, 2)));
  ASSERT_EQ(GroupRects().size(), 2u);
  EXPECT_EQ(GroupRects()[1].size(), 3u);
  // Without the picture stream the call makes nothing, and it must still clear the groups of the
  // call before.
  Load(LoaderInput().Put("od_out", Groups(6, 2)));
  EXPECT_TRUE(GroupRects().empty());
}

// A wrong frame or image count is reported but does not stop the load: every case still gives the
// two records of its two groups. When both counts are wrong, the frame line comes first.
TEST_F(ObjFeatInputTest, CountChecksOnlyLog) {
  struct Case {
    int32_t num_frame;
    int32_t counts;
    LogLines lines;
  };
  const Case cases[] = {
      {2, 1, {{"Error", "[DataloaderOBJFEATINPUT] multidata_out num_frame is not 1 !\n"}}},
      {1, 2, {{"Error", "[DataloaderOBJFEATINPUT] input image num is ERROR\n"}}},
      {1, 0, {{"Error", "[DataloaderOBJFEATINPUT] input image num is ERROR\n"}}},
      {0,
       0,
       {{"Error", "[DataloaderOBJFEATINPUT] multidata_out num_frame is not 1 !\n"},
        {"Error", "[DataloaderOBJFEATINPUT] input image num is ERROR\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num_frame * 10 + c.counts);
    const auto records = Load(LoaderInput()
                                  .Put("multidata_out", Multidata(c.num_frame, c.counts))
                                  .Put("od_out", Groups(4, 2)));
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(records.size(), 2u);
  }
}

// Loading changes its input: the word is written into the caller's picture, not just into the copy
// held by a record.
TEST_F(ObjFeatInputTest, TheCarriedWordLandsAtByte424OfTheInputPicture) {
  Load(
      LoaderInput().Put("multidata_out", Multidata(1, 1, 0xCAFE0042u)).Put("od_out", Groups(2, 1)));
  uint32_t word = 0;
  // Copies the bytes out, because reading the word through a cast pointer could break the
  // alignment and aliasing rules.
  std::memcpy(&word, reinterpret_cast<const uint8_t*>(picture_.get()) + 424, sizeof(word));
  EXPECT_EQ(word, 0xCAFE0042u);
}

TEST_F(ObjFeatInputTest, MissingStreamsOrPictureGiveNoRecord) {
  EXPECT_TRUE(Load(LoaderInput().Put("od_out", Groups(2, 1))).empty());
  EXPECT_TRUE(Load(LoaderInput().Put("multidata_out", Multidata())).empty());
  EXPECT_TRUE(Load(LoaderInput()).empty());
  // Starts from a complete input and removes one link, so the empty result can only come from that
  // null pointer.
  auto no_data = Multidata();
  no_data->data = nullptr;
  EXPECT_TRUE(
      Load(LoaderInput().Put("multidata_out", no_data).Put("od_out", Groups(2, 1))).empty());
  auto no_picture = Multidata();
  // The payload is still there and only its picture is missing, which the loader has to check one
  // level deeper than the data pointer.
  static_cast<qvivs_input_picture_tag*>(no_picture->data->payload)->picture = nullptr;
  EXPECT_TRUE(
      Load(LoaderInput().Put("multidata_out", no_picture).Put("od_out", Groups(2, 1))).empty());
  EXPECT_TRUE(GroupRects().empty());
}

}  // namespace
