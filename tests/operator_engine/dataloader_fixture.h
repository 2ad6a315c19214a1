// The fixture of the periphery loaders' tests: a loader made by class
// name with the engine log captured, and checks of the records it makes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "dataloader_inputs.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace loader_test {

// No picture, rectangle, object or per-frame data in the record.
inline bool PictureFieldsZero(const item_in_t& record) {
  const item_in_t zero;
  return std::memcmp(&record.frame, &zero.frame, sizeof(record.frame)) == 0 &&
         // Up to the image's last field: its tail padding is not a value.
         std::memcmp(&record.image, &zero.image,
                     offsetof(qvivs_pic_img_t, reserved2) + sizeof(zero.image.reserved2)) == 0 &&
         std::memcmp(&record.rect, &zero.rect, sizeof(record.rect)) == 0 &&
         std::memcmp(&record.object, &zero.object, sizeof(record.object)) == 0 &&
         std::memcmp(&record.frame_info, &zero.frame_info, sizeof(record.frame_info)) == 0;
}

inline void ExpectRectIs(const item_in_t& record, int left, int top, int right, int bottom) {
  EXPECT_EQ(record.rect.ul.x, left);
  EXPECT_EQ(record.rect.ul.y, top);
  EXPECT_EQ(record.rect.lr.x, right);
  EXPECT_EQ(record.rect.lr.y, bottom);
}

// A loader made by class name, with the engine log captured.
class LoaderFixture : public ox_test::OxLogTest {
 protected:
  void Make(const char* name) {
    loader_ = CreateOperatorInstance<DataloaderBASE>(name, nullptr);
    ASSERT_NE(loader_, nullptr) << name;
  }
  std::vector<item_in_t> Load(const qv_test::LoaderInput& input) {
    TakeLines();
    return loader_->Load(input.map());
  }

  std::shared_ptr<DataloaderBASE> loader_;
  std::shared_ptr<RecordStore> store_ = NewStore();
};

}  // namespace loader_test
