/*
 * Checks which records three X-ray loaders make of a picture, depending on its colour space, the
 * stream it comes from and the picture count. XrayScan builds the input pictures, and each fixture
 * creates its loader by name before a test calls Load. DataloaderXRAY splits a dual-energy scan
 * into two records that share one mask, DataloaderXRAYINPUT flattens blocks of picture lists, and
 * DataloaderXRAYOS accepts dual-energy scans alone. Log lines are compared exactly, so rejections
 * that are silent and those that report an error are told apart.
 */
#include "dataloaders/dataloader_xray.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataloader_fixture.h"

namespace {

using loader_test::ExpectRectIs;
using loader_test::LoaderFixture;
using qv_test::LoaderInput;
using LogLines = std::vector<ox_test::LogLine>;

// DataloaderXRAY gives two records for this colour space, one per host plane, and DataloaderXRAYOS
// refuses a picture of colour space 3 in its place.
constexpr int32_t kDualEnergy = 26;
constexpr int32_t kDenoised = 25;

std::shared_ptr<qvvis_pic_v2_t> XrayScan(int32_t color_space, bool denoised = false) {
  auto picture = qv_test::LoaderPicture(512, 256, 1);
  picture->color_space = color_space;
  // Four different values, so that a swapped or dropped corner shows up when the placement is
  // compared.
  picture->placement.ul.x = 11;
  picture->placement.ul.y = 12;
  picture->placement.lr.x = 13;
  picture->placement.lr.y = 14;
  // A companion marks the scan as already denoised. The picture points at itself through a raw
  // pointer, which is enough for a non-null test and adds no reference count.
  if (denoised) picture->companion = picture.get();
  return picture;
}

// The record as the picture mapping gives it, nothing else.
void ExpectImageOnly(const item_in_t& record, const qvvis_pic_v2_t& picture) {
  // The first host plane, buffer_addr1.addr1, is not compared here, because it is the one field
  // that differs between the two records of a dual-energy scan; the tests check it themselves.
  EXPECT_EQ(record.image.image_info.width, picture.width);
  EXPECT_EQ(record.image.image_info.color_space, picture.color_space);
  EXPECT_EQ(record.image.buffer_addr2.addr1, picture.buffer_addr2.addr1);
  EXPECT_EQ(record.image.buffer_addr1.addr2, picture.buffer_addr1.addr2);
  EXPECT_EQ(record.frame.width, 0);
  ExpectRectIs(record, 0, 0, 0, 0);
}

class XrayLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderXRAY");
  }
  std::shared_ptr<qvpipe_output_os_t> Os(bool with_mask) {
    qvpipe_output_os_t os{};
    os.size = 128;
    os.struct_type = QVPIPE_STRUCT_TYPE_SEG;
    // Without this the mask stays null from the value initialisation above, which gives an os_out
    // record that is present but empty.
    if (with_mask) os.mask = store_->Keep(qvpipe_seg_mask_t{});
    return loader_test::Share(store_, store_->Keep(os));
  }
};

TEST_F(XrayLoaderTest, ADualEnergyScanGivesOneRecordPerPlane) {
  auto scan = XrayScan(kDualEnergy);
  struct Case {
    const char* what;
    std::shared_ptr<qvpipe_output_os_t> os;
    LogLines lines;
  };
  // The last two cases both end in records without a mask, but only an os_out that is present with
  // a null mask is logged.
  const Case cases[] = {
      {"with a mask", Os(true), {}},
      {"without os_out", nullptr, {}},
      {"with a null mask", Os(false), {{"Info", "[DataloaderXRAY] os_out got with NULL!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoaderInput input;
    input.Put("frame", scan);
    if (c.os != nullptr) input.Put("os_out", c.os);
    auto records = Load(input);
    EXPECT_EQ(TakeLines(), c.lines);
    ASSERT_EQ(records.size(), 2u);
    ExpectImageOnly(records[0], *scan);
    EXPECT_EQ(records[0].image.buffer_addr1.addr1, scan->buffer_addr1.addr1);
    EXPECT_EQ(records[1].image.buffer_addr1.addr1, scan->buffer_addr1.addr2);
    EXPECT_EQ(records[1].image.buffer_addr2.addr1, scan->buffer_addr2.addr1);
    // Levels out the one expected difference, so that the byte comparison below covers the
    // remaining fields. It stops after reserved2 because padding bytes have no defined value.
    records[1].image.buffer_addr1.addr1 = records[0].image.buffer_addr1.addr1;
    // Every field but the first host plane is the same (tail padding aside).
    EXPECT_EQ(std::memcmp(&records[0].image, &records[1].image,
                          offsetof(qvivs_pic_img_t, reserved2) + sizeof(int32_t)),
              0);
    const void* mask = c.os != nullptr ? c.os->mask : nullptr;
    EXPECT_EQ(records[0].custom_data.Get<qvpipe_seg_mask_t>(), mask);
    EXPECT_EQ(records[1].custom_data.Get<qvpipe_seg_mask_t>(), mask);
    if (mask != nullptr) {
      // Two owners, one per record: both records share a single handle to the mask instead of each
      // making its own.
      EXPECT_EQ(records[0].custom_data.use_count(), 2);
    }
    // Dropping the records leaves the mask to its record.
    records.clear();
    if (mask != nullptr) {
      EXPECT_EQ(c.os->mask->width, 0);
    }
  }
}

TEST_F(XrayLoaderTest, DenoisedAndOtherPictures) {
  struct Case {
    const char* what;
    std::shared_ptr<qvvis_pic_v2_t> picture;
    size_t records;
    LogLines lines;
  };
  // The companion matters only for colour spaces 25 and 26, where it suppresses the record; an
  // 8-bit picture with a companion still gives one.
  const Case cases[] = {
      {"colour space 25 already denoised",
       XrayScan(kDenoised, true),
       0,
       {{"Info", "Denoise image already exists.\n"}}},
      {"colour space 26 already denoised",
       XrayScan(kDualEnergy, true),
       0,
       {{"Info", "Denoise image already exists.\n"}}},
      {"colour space 25, not denoised", XrayScan(kDenoised), 1, {}},
      {"an 8-bit picture with a companion", XrayScan(3, true), 1, {}},
      {"an 8-bit picture", XrayScan(3), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto records = Load(LoaderInput().Put("frame", c.picture).Put("os_out", Os(true)));
    EXPECT_EQ(TakeLines(), c.lines);
    // The count must be asserted before records[0] is read, since the denoised cases return an
    // empty vector.
    ASSERT_EQ(records.size(), c.records);
    if (c.records == 1) {
      ExpectImageOnly(records[0], *c.picture);
      // A mask was offered through os_out in each case, yet these single records carry none: it is
      // attached only to the pair made from a dual-energy scan.
      EXPECT_EQ(records[0].custom_data, nullptr);
    }
  }
}

TEST_F(XrayLoaderTest, PicturesFromOtherStreams) {
  auto carried = XrayScan(3);
  qvvis_pic_v2_t listed = *XrayScan(3);
  // Width 100 tells the picture from ig_out apart from the 512-wide one from multidata_out.
  listed.width = 100;
  qvpipe_image_list_t list{};
  list.images = &listed;
  list.num_frame = 1;
  qvpipe_output_ig_t ig{};
  ig.size = 128;
  ig.struct_type = QVPIPE_STRUCT_TYPE_IMAGE;
  ig.img_list = &list;
  // The aliasing constructor with an empty owner gives a pointer that owns nothing, so the stack
  // object is never deleted. In return, ig, list and listed must all outlive ig_record.
  auto ig_record = std::shared_ptr<qvpipe_output_ig_t>(std::shared_ptr<void>(), &ig);

  auto records = Load(LoaderInput().Put(
      "multidata_out", loader_test::MultidataPayloads(store_, {carried.get()}, 1)));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].image.image_info.width, 512);
  records = Load(LoaderInput().Put("ig_out", ig_record));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].image.image_info.width, 100);

  // Two pictures are refused as a whole; the loader does not fall back to the first one.
  records = Load(LoaderInput().Put(
      "multidata_out", loader_test::MultidataPayloads(store_, {carried.get(), carried.get()}, 2)));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(TakeLines(),
            (LogLines{{"Error", "[DataloaderXRAY] multidata num_frame is not equals 1 !\n"}}));
  // ig_record reaches list through ig.img_list, so this change is seen by the next Load without
  // building a new record.
  list.num_frame = 0;
  EXPECT_TRUE(Load(LoaderInput().Put("ig_out", ig_record)).empty());
  EXPECT_EQ(TakeLines(), (LogLines{{"Error", "[DataloaderXRAY] ig_out num_frame is 0 !\n"}}));
  // A mask without a picture yields nothing and logs nothing.
  EXPECT_TRUE(Load(LoaderInput().Put("os_out", Os(true))).empty());
  EXPECT_TRUE(TakeLines().empty());
}

// ---- DataloaderXRAYINPUT ----

class XrayInputLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderXRAYINPUT");
  }
  // A picture list of `widths.size()` consecutive pictures.
  void* List(const std::vector<int32_t>& widths) {
    std::vector<qvvis_pic_v2_t> pictures;
    for (int32_t width : widths) pictures.push_back(*qv_test::LoaderPicture(width, 40, 0));
    qvivs_input_picture_list_tag list{};
    // The count has to be read before the next line moves the vector away. An empty `widths` gives
    // a list with pic_num 0.
    list.pic_num = static_cast<int32_t>(pictures.size());
    list.pictures = store_->KeepArray(std::move(pictures));
    return store_->Keep(list);
  }
};

TEST_F(XrayInputLoaderTest, EveryPictureOfEveryBlock) {
  // Records follow the order of the pictures, and the empty second block adds none.
  auto records = Load(LoaderInput().Put(
      "multidata_out", loader_test::MultidataPayloads(store_, {List({10, 20, 30}), List({})}, 2)));
  ASSERT_EQ(records.size(), 3u);
  const int widths[] = {10, 20, 30};
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(records[r].frame.width, widths[r]);
    EXPECT_EQ(records[r].image.image_info.width, widths[r]);
    // The rectangle's corners are inclusive: a picture of 10 x 40 gives (0, 0) to (9, 39).
    ExpectRectIs(records[r], 0, 0, widths[r] - 1, 39);
  }
  // One picture plus two makes three records, so blocks after the first are read as well.
  records = Load(LoaderInput().Put(
      "multidata_out", loader_test::MultidataPayloads(store_, {List({10}), List({5, 6})}, 2)));
  EXPECT_EQ(records.size(), 3u);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(XrayInputLoaderTest, EmptyOrMissingInput) {
  EXPECT_TRUE(Load(LoaderInput().Put("multidata_out",
                                     loader_test::MultidataPayloads(store_, {List({10})}, 0)))
                  .empty());
  EXPECT_EQ(TakeLines(),
            (LogLines{{"Error", "[DataloaderXRAYINPUT] multidata_out num_frame is 0 !\n"}}));
  // Only a count of exactly 0 is reported. The negative count, the null block and the picture on
  // the "frame" stream give no records and no log line, which the last check of this test confirms
  // for all three.
  EXPECT_TRUE(Load(LoaderInput().Put("multidata_out",
                                     loader_test::MultidataPayloads(store_, {List({10})}, -1)))
                  .empty());
  EXPECT_TRUE(
      Load(LoaderInput().Put("multidata_out", loader_test::MultidataPayloads(store_, {nullptr}, 1)))
          .empty());
  EXPECT_TRUE(Load(LoaderInput().Put("frame", XrayScan(3))).empty());
  EXPECT_TRUE(TakeLines().empty());
}

// ---- DataloaderXRAYOS ----

class XrayOsLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderXRAYOS");
  }
};

TEST_F(XrayOsLoaderTest, OnlyDualEnergyScansWithTheirPlacement) {
  auto scan = XrayScan(kDualEnergy);
  auto records = Load(LoaderInput().Put("frame", scan));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].image.image_info.color_space, kDualEnergy);
  EXPECT_EQ(records[0].image.buffer_addr1.addr1, scan->buffer_addr1.addr1);
  qvvis_pic_v2_t expected;
  // The whole struct is compared byte by byte, so memset is used to zero its padding too. Apart
  // from the placement, the record's frame must be entirely zero.
  std::memset(&expected, 0, sizeof(expected));
  expected.placement = scan->placement;
  EXPECT_EQ(std::memcmp(&records[0].frame, &expected, sizeof(expected)), 0);
  ExpectRectIs(records[0], 0, 0, 0, 0);

  EXPECT_TRUE(Load(LoaderInput().Put("frame", XrayScan(3))).empty());
  EXPECT_EQ(
      TakeLines(),
      (LogLines{{"Error", "[AlgOSXRAY] dataloader input is not QVIVS_COLORSPACE_U16C2P !\n"}}));
  // The same scan is accepted from multidata_out, but only with a picture count of 1; the count of
  // 2 below is refused with an error.
  records = Load(
      LoaderInput().Put("multidata_out", loader_test::MultidataPayloads(store_, {scan.get()}, 1)));
  EXPECT_EQ(records.size(), 1u);
  EXPECT_TRUE(Load(LoaderInput().Put("multidata_out",
                                     loader_test::MultidataPayloads(store_, {scan.get()}, 2)))
                  .empty());
  EXPECT_EQ(TakeLines(),
            (LogLines{{"Error", "[DataloaderXRAY] multidata num_frame is not equals 1 !\n"}}));
  // An input without streams is no error; it gives an empty result.
  EXPECT_TRUE(Load(LoaderInput()).empty());
}

}  // namespace
