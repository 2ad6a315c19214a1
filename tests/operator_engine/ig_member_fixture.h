// Shared by the tests of the image-enhancement members: float tensors over
// their own storage, a runner double with a real input matrix that records
// the raw blocks it is handed, pictures of 8-bit, 16-bit and planar RGB
// samples built in code, a validity-mask side record, the fixtures of a
// member on the double and behind the engine's control call, and the
// forward outputs every member refuses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/alg_ig_frame.h"
#include "engine/ox_engine.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_pic_img.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvpipe_payload_records.h"

namespace ig_member_test {

inline rapidjson::Document Json(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// A four-dimensional float matrix over its own storage.
class Tensor {
 public:
  Tensor(int n, int p, int h, int w, std::vector<float> values = {}) : values_(std::move(values)) {
    values_.resize(static_cast<size_t>(n) * p * h * w, 0.0f);
    const int sizes[4] = {n, p, h, w};
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix_, 4, sizes, nullptr, QVOP_MATRIX_32F, values_.data(),
                                  nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
  }
  ~Tensor() { QVOP_Matrix_Destroy(matrix_); }
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;
  qvop_matrix_t get() const { return matrix_; }
  std::vector<float>& values() { return values_; }

 private:
  std::vector<float> values_;
  qvop_matrix_t matrix_ = nullptr;
};

// The runner double with a real input matrix and a record of the blocks.
class IgModel : public engine_test::FakeModelRunner {
 public:
  qvop_matrix_t input = nullptr;
  std::vector<std::string> block_blobs;
  std::vector<std::vector<std::pair<const int32_t*, int32_t>>> block_calls;

  qvop_matrix_t GetInput(const std::string&) override { return input; }
  using FakeModelRunner::SetInputRawdata;
  int32_t SetInputRawdata(const std::string& blob,
                          const std::vector<std::pair<const int32_t*, int32_t>>& rows) override {
    block_blobs.push_back(blob);
    block_calls.push_back(rows);
    return 0;
  }
};

// A picture of `width` x `height` samples with rows `stride_samples` apart:
// one plane of 16-bit (codes 25, 26) or 8-bit samples, or three 8-bit
// planes (planar RGB, code 16, plane p sample = value(x, y) + 50 p). Sample
// (x, y) = value(x, y); the bytes past each row hold a marker.
struct Picture {
  template <typename Value>
  Picture(int32_t colour, int32_t width, int32_t height, int32_t stride_samples, Value value)
      : wide(IgIs16Bit(colour)), planes(colour == QVIVS_COLORSPACE_RGB24P ? 3 : 1) {
    const size_t count = static_cast<size_t>(stride_samples) * height;
    if (wide) {
      samples16.assign(count, 0xEEEE);
    } else {
      samples8.assign(count * planes, 0xEE);
    }
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>(y) * stride_samples + x;
        if (wide) {
          samples16[at] = static_cast<uint16_t>(value(x, y));
        } else {
          for (int p = 0; p < planes; ++p) {
            samples8[p * count + at] = static_cast<uint8_t>(value(x, y) + 50 * p);
          }
        }
      }
    }
    info.width = width;
    info.height = height;
    info.stride = stride_samples * (wide ? 2 : 1);
    info.color_space = colour;
    plane_samples = count;
  }
  item_in_t Item(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    item_in_t item;
    item.image.image_info = info;
    if (wide) {
      item.image.buffer_addr1.addr1 = samples16.data();
    } else {
      item.image.buffer_addr1.addr1 = samples8.data();
      if (planes == 3) {
        item.image.buffer_addr1.addr2 = samples8.data() + plane_samples;
        item.image.buffer_addr1.addr3 = samples8.data() + 2 * plane_samples;
      }
    }
    item.rect.ul.x = left;
    item.rect.ul.y = top;
    item.rect.lr.x = right;
    item.rect.lr.y = bottom;
    return item;
  }
  bool wide;
  int planes;
  size_t plane_samples = 0;
  std::vector<uint8_t> samples8;
  std::vector<uint16_t> samples16;
  qvivs_pic_img_info_t info{};
};

// The side record of a masked item: a plane of `stride` x `rows` bytes, all
// 1 (valid) but where the test clears them. The header sizes are left 0
// unless `describe` gives them (`width` columns of the plane in use).
struct MaskRecord {
  MaskRecord(int32_t stride, int32_t rows, bool describe = false, int32_t width = 0)
      : plane(static_cast<size_t>(stride) * rows, 1), stride_(stride) {
    record.data = plane.data();
    if (describe) {
      record.width = width > 0 ? width : stride;
      record.height = rows;
      record.stride = stride;
      record.bits = 8;
    }
  }
  void Clear(int32_t x, int32_t y) { plane[static_cast<size_t>(y) * stride_ + x] = 0; }
  // Shared without ownership: the record outlives the items.
  std::shared_ptr<qvpipe_seg_mask_t> Shared() {
    return std::shared_ptr<qvpipe_seg_mask_t>(&record, [](qvpipe_seg_mask_t*) {});
  }

  std::vector<uint8_t> plane;
  qvpipe_seg_mask_t record{};

 private:
  int32_t stride_;
};

// A member on the runner double, with one input "x" and one output "y".
template <typename Alg>
class IgMemberTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    model->input_names = {"x"};
    model->output_names = {"y"};
    alg->SetModel(model);
  }
  void TearDown() override {
    alg.reset();
    model.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  void Read(const char* json) {
    rapidjson::Document document = Json(json);
    EXPECT_EQ(alg->ReadParams(document), 0);
  }
  // Plane p, row r, column c of block i of the staging buffer.
  float Staged(size_t i, int p, int r, int c) const {
    const IgStagingBuffer& s = alg->staging();
    return s.data()[i * s.block_floats() + (static_cast<size_t>(p) * s.h() + r) * s.w() + c];
  }

  std::shared_ptr<IgModel> model = std::make_shared<IgModel>();
  std::shared_ptr<Alg> alg = std::make_shared<Alg>();
};

// A member behind the engine's control call, for the configuration reload.
template <typename Alg>
class IgControlTest : public ox_test::OxLogTest {
 protected:
  using Lines = std::vector<ox_test::LogLine>;

  void SetUp() override {
    OxLogTest::SetUp();
    handle.alg = alg;
  }
  // The lines after the control panel's own.
  Lines AlgLines() {
    Lines lines;
    for (ox_test::LogLine& line : TakeLines()) {
      if (line.second != "add new control action 14004!\n" &&
          line.second != "process deepcopy for cmd 14004\n" &&
          line.second.rfind("unsupport cmd type", 0) != 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  // Hands the path to the engine's control call as the kind's payload.
  int32_t Reload(const std::string& path, int32_t kind = kIgControlReloadKind) {
    std::string text = path;
    qvivs_xray_text_t payload{};
    payload.text = &text[0];
    payload.length = static_cast<int32_t>(text.size());
    return OxControl(&handle, kind, &payload);
  }
  // The first lines of a reload by a member logging with `prefix`.
  static Lines Head(const std::string& prefix, const std::string& path) {
    return {{"Info", prefix + " [Control] Control Start\n"},
            {"Info", prefix + " cmd: 14004\n"},
            {"Info", prefix + " cfg_path: " + path + "\n"}};
  }

  qv_test::TempDir dir;
  std::shared_ptr<Alg> alg = std::make_shared<Alg>();
  OxHandle handle;
};

// Forward outputs every member refuses, with its result and Error line:
// not exactly one output, not of the forward type, no host data.
struct IgRefusedOutput {
  std::vector<std::string> names;
  bool has_matrix;  // false: the output has no matrix
  int32_t type;
  int32_t result;
  std::string line;
};
inline std::vector<IgRefusedOutput> IgRefusedOutputs() {
  return {
      {{"y", "z"}, true, 0, -1, "output num 2 != 1!\n"},
      {{}, true, 0, -1, "output num 0 != 1!\n"},
      {{"y"}, true, 1, -1, "output blob type 1 is not NetResultForward!\n"},
      {{"y"}, true, 2, -1, "output blob type 2 is not NetResultForward!\n"},
      {{"y"}, false, 0, -2, "QVOP_Matrix_Ptr2 result Failed!\n"},
  };
}

}  // namespace ig_member_test
