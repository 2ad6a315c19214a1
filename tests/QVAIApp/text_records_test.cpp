/*
 * Checks the memory layout and the field mapping of two host-facing records: a picture converted
 * into the picture routines' record, and a text frame configuration assembled from raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "records/qvivs_text_records.h"
#include "records/qvvis_pic_v2.h"

namespace vds_test {
namespace {

// The conversion reads by field: a picture record is not a picture-routine
// record past their common head.
TEST(TextRecordsTest, PictureReadsIntoThePictureRoutinesRecordByField) {
  qvvis_pic_v2_tag picture;
  // Source and target start with different fill bytes, so a target field that the conversion skips
  // shows up as 0xee and one copied from an unset source field as 0x5a.
  std::memset(&picture, 0x5a, sizeof(picture));
  picture.width = 640;
  picture.height = 480;
  picture.stride = 704;
  // Some fields land under another name: word3 in channels, rotate_flags in reserved0, index in
  // frame_index.
  picture.word3 = 1;
  picture.color_space = QVIVS_COLORSPACE_NV12;
  picture.uv_stride = 704;
  picture.camera_id = 3;
  picture.rotate_flags = 2;
  picture.start_x = 16;
  picture.start_y = 8;
  picture.timestamp_low = 111;
  picture.timestamp_hight = 222;
  picture.index = 77;
  // Only the addresses of these arrays matter; nothing reads their contents.
  uint8_t y[4], u[4], v[4], dy[4], du[4], dv[4];
  picture.buffer_addr1.addr1 = y;
  picture.buffer_addr1.addr2 = u;
  picture.buffer_addr1.addr3 = v;
  picture.buffer_addr2.addr1 = dy;
  picture.buffer_addr2.addr2 = du;
  picture.buffer_addr2.addr3 = dv;
  qvivs_pic_img_t image;
  std::memset(&image, 0xee, sizeof(image));
  QvvisPicV2ToPicImg(&picture, &image);
  EXPECT_EQ(image.image_info.width, 640);
  EXPECT_EQ(image.image_info.height, 480);
  EXPECT_EQ(image.image_info.stride, 704);
  EXPECT_EQ(image.image_info.channels, 1);
  EXPECT_EQ(image.image_info.color_space, QVIVS_COLORSPACE_NV12);
  EXPECT_EQ(image.image_info.uv_stride, 704);
  EXPECT_EQ(image.image_info.camera_id, 3);
  EXPECT_EQ(image.image_info.reserved0, 2);
  EXPECT_EQ(image.image_info.start_x, 16);
  EXPECT_EQ(image.image_info.start_y, 8);
  EXPECT_EQ(image.image_info.frame_index, 77);
  EXPECT_EQ(image.buffer_addr1.addr1, y);
  EXPECT_EQ(image.buffer_addr1.addr2, u);
  EXPECT_EQ(image.buffer_addr1.addr3, v);
  EXPECT_EQ(image.buffer_addr2.addr1, dy);
  EXPECT_EQ(image.buffer_addr2.addr2, du);
  EXPECT_EQ(image.buffer_addr2.addr3, dv);
  // The source has no value for this one: the conversion itself must write null over the 0xee
  // fill.
  EXPECT_EQ(image.private_data, nullptr);
  EXPECT_EQ(image.reserved1[0], 111);  // time stamp
  EXPECT_EQ(image.reserved1[1], 222);
}

// Records with 8-byte pointer slots read the same on every build: a host
// record written word by word (as a 32-bit host lays it out) reads back.
TEST(TextRecordsTest, FrameConfigurationWrittenByWordsReadsBack) {
  qvivs_text_rect_tag rects[1] = {{{1, 2}, {3, 4}}};
  // Zeroed, so whatever is not written below, such as rect_ids, reads back as 0 or null.
  uint8_t bytes[sizeof(qvivs_text_frame_cfg_tag)] = {};
  auto put32 = [&](size_t offset, int32_t value) { std::memcpy(bytes + offset, &value, 4); };
  // Widened to 64 bits first, so the full 8-byte slot is filled even where a pointer has 4 bytes.
  uint64_t address = reinterpret_cast<uintptr_t>(rects);
  put32(4, 2);
  std::memcpy(bytes + 8, &address, 8);
  // The pointer at offset 8 takes up bytes 8 to 15, so the next word starts at 16 on a 32-bit host
  // too.
  put32(16, 1);
  put32(24, -3);
  qvivs_text_frame_cfg_tag cfg;
  // Copied rather than cast, because a byte array need not be aligned for the record.
  std::memcpy(&cfg, bytes, sizeof(cfg));
  EXPECT_EQ(cfg.version, 2);
  EXPECT_EQ(cfg.rects, rects);
  EXPECT_EQ(cfg.rect_num, 1);
  EXPECT_EQ(cfg.func_type, -3);
  EXPECT_EQ(cfg.rect_ids, nullptr);
}

}  // namespace
}  // namespace vds_test
