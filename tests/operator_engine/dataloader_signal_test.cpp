/*
 * Checks two loaders that turn one host record into at most one item. The raw data loader either
 * copies a fixed window of samples or carries a copy of the whole signal record, depending on the
 * signal's type. The event loader copies the head of an event and adds the picture when there is
 * one. Both fixtures fill their records with recognisable patterns, so a shifted or partial copy
 * shows up.
 */
#include "dataloaders/dataloader_signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dataloader_fixture.h"
#include "records/qvivs_signal_1d.h"
#include "records/qvpipe_payload_records.h"

namespace {

using loader_test::LoaderFixture;
using loader_test::PictureFieldsZero;
using qv_test::LoaderInput;

class RawDataLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderRAWDATA");
    // Sample i holds the bit pattern of the float i, so a value in the output tells which sample
    // it came from.
    for (size_t i = 0; i < samples_.size(); ++i) {
      const float value = static_cast<float>(i);
      std::memcpy(&samples_[i], &value, sizeof(value));
    }
  }
  std::shared_ptr<qvivs_signal_1d_t> Signal(int32_t type) {
    auto signal = std::make_shared<qvivs_signal_1d_t>();
    std::memset(signal.get(), 0, sizeof(*signal));
    signal->size = QVIVS_SIGNAL_1D_SIZE;
    signal->signal_type = type;
    signal->samples = samples_.data();
    // A pattern in the reserved bytes lets the later memcmp notice a copy that leaves them out.
    for (size_t i = 0; i < sizeof(signal->reserved2); ++i) {
      signal->reserved2[i] = static_cast<uint8_t>(i);
    }
    return signal;
  }
  // Signals point straight into this vector, so it must not be resized while one is in use.
  std::vector<uint32_t> samples_ = std::vector<uint32_t>(400);
};

TEST_F(RawDataLoaderTest, SamplesAreAWindowOfBitCopies) {
  // A NaN pattern shows a bit copy rather than a conversion.
  samples_[399] = 0x7FC00001u;
  const auto records = Load(LoaderInput().Put("frame_signal", Signal(2)));
  ASSERT_EQ(records.size(), 1u);
  // The window is samples 100 to 399: output 0 is sample 100 and output 299 is sample 399, the one
  // set to NaN.
  ASSERT_EQ(records[0].raw_data.size(), 300u);
  for (size_t i = 0; i < 299; ++i) {
    ASSERT_EQ(records[0].raw_data[i], static_cast<float>(100 + i)) << i;
  }
  uint32_t last;
  // A NaN never compares equal, even to itself, so the bits are compared instead.
  std::memcpy(&last, &records[0].raw_data[299], sizeof(last));
  EXPECT_EQ(last, 0x7FC00001u);
  EXPECT_TRUE(PictureFieldsZero(records[0]));
  EXPECT_EQ(records[0].custom_data, nullptr);
}

TEST_F(RawDataLoaderTest, TypeOneCarriesACopyOfTheRecord) {
  auto signal = Signal(1);
  const auto records = Load(LoaderInput().Put("frame_signal", signal));
  ASSERT_EQ(records.size(), 1u);
  const auto* copy = records[0].custom_data.Get<qvivs_signal_1d_t>();
  ASSERT_NE(copy, nullptr);
  // A different address with equal bytes proves that the item holds its own copy.
  EXPECT_NE(copy, signal.get());
  EXPECT_EQ(std::memcmp(copy, signal.get(), sizeof(qvivs_signal_1d_t)), 0);
  EXPECT_TRUE(records[0].raw_data.empty());
  EXPECT_TRUE(PictureFieldsZero(records[0]));
}

TEST_F(RawDataLoaderTest, OtherTypesAndMissingSignalsGiveNoRecord) {
  for (const int32_t type : {0, 3, -1}) {
    EXPECT_TRUE(Load(LoaderInput().Put("frame_signal", Signal(type))).empty()) << type;
  }
  auto no_samples = Signal(2);
  no_samples->samples = nullptr;
  EXPECT_TRUE(Load(LoaderInput().Put("frame_signal", no_samples)).empty());
  EXPECT_TRUE(Load(LoaderInput().Put("frame", qv_test::LoaderPicture(8, 8, 0))).empty());
  EXPECT_TRUE(Load(LoaderInput()).empty());
  EXPECT_TRUE(TakeLines().empty());
}

class EventLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderTBA");
    event_ = std::make_shared<qvpipe_event_t>();
    auto* bytes = reinterpret_cast<uint8_t*>(event_.get());
    // Neighbouring bytes differ by 3, and the pattern repeats only after 256 bytes, so a copy from
    // the wrong offset cannot match.
    for (size_t i = 0; i < sizeof(qvpipe_event_t); ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  }
  std::shared_ptr<qvpipe_event_t> event_;
};

TEST_F(EventLoaderTest, TheEventsHeadWithAndWithoutAPicture) {
  auto picture = qv_test::LoaderPicture(320, 240, 4);
  for (const bool with_picture : {true, false}) {
    SCOPED_TRACE(with_picture);
    LoaderInput input;
    input.Put("tba_out", event_);
    if (with_picture) input.Put("frame", picture);
    const auto records = Load(input);
    ASSERT_EQ(records.size(), 1u);
    const item_in_t& record = records[0];
    // Only the first 128 bytes of the event are compared.
    EXPECT_EQ(std::memcmp(&record.aux_info, event_.get(), 128), 0);
    loader_test::ExpectRectIs(record, 0, 0, 0, 0);
    if (with_picture) {
      EXPECT_EQ(std::memcmp(&record.frame, picture.get(), sizeof(qvvis_pic_v2_t)), 0);
      EXPECT_EQ(record.image.image_info.width, 320);
      EXPECT_EQ(record.image.buffer_addr1.addr1, picture->buffer_addr1.addr1);
    } else {
      EXPECT_TRUE(PictureFieldsZero(record));
    }
  }
  // The picture is an addition to the event; alone it gives no item.
  EXPECT_TRUE(Load(LoaderInput().Put("frame", picture)).empty());
  EXPECT_TRUE(TakeLines().empty());
}

}  // namespace
