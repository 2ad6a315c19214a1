// A mask-alignment node made by the sub-function module, fed energy
// pictures 128 rows high with one object each, and the tile values its
// records carry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ocr_func.h"
#include "subfunc_xray/xray_mask_align.h"
#include "xray_energy_fixture.h"

namespace subfunc_test {

class MaskAlignNode {
 public:
  MaskAlignNode(qv_test::TempDir& dir, int32_t depth) {
    dir.Write("mask.json", ConfigNaming("SUBFUNC_XRAY_MASK_ALIGN_EN"));
    block_ = std::make_unique<CreateBlock>(dir.path(), "mask.json", depth);
    EXPECT_EQ(ocr_func_create(&handle_, block_->get()), 0);
    if (handle_ == nullptr) return;
    const std::string path = dir.Write("resize.json", ResizeListJson({64, 64}));
    std::vector<char> chars(path.begin(), path.end());
    chars.push_back('\0');
    qvivs_xray_text_t param{};
    param.text = chars.data();
    EXPECT_EQ(ocr_func_control(handle_, 4009, &param), 0);
  }
  ~MaskAlignNode() { ocr_func_destroy(handle_); }
  MaskAlignNode(const MaskAlignNode&) = delete;
  MaskAlignNode& operator=(const MaskAlignNode&) = delete;

  bool made() const { return handle_ != nullptr; }
  subfunc_xray::SubfuncXrayMaskAlignEn* func() const {
    return dynamic_cast<subfunc_xray::SubfuncXrayMaskAlignEn*>(
        static_cast<OcrFuncHandle*>(handle_)->pool->func.get());
  }
  // The record of a picture `width` wide whose first plane holds `sample`
  // everywhere (one tile per 640 columns); null when the call fails.
  std::shared_ptr<void> Picture(uint16_t sample, int32_t width = 640) {
    EnergyPicture picture(width, 128, sample, 100);
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    inputs[0]["src.multidata_out"] = MultidataRecord({picture.get()});
    inputs[0]["seg.os_out"] = OsRecord({{303, {10, 10, 99, 99}, FullMask(90, 90), 90}});
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    outputs[0]["mask.od_out"] = nullptr;
    if (ocr_func_process(handle_, &inputs, &outputs) != 0) return nullptr;
    return outputs[0]["mask.od_out"];
  }

 private:
  std::unique_ptr<CreateBlock> block_;
  void* handle_ = nullptr;
};

// The first plane's value at the first picture row of tile `entry` of a
// node's record; -1 without that tile.
inline float MaskNodeTileSample(const std::shared_ptr<void>& record, int32_t entry = 0) {
  constexpr int32_t kSide = subfunc_xray::kXrayTileSide;
  const auto* out = static_cast<const qvpipe_output_od_t*>(record.get());
  if (out->feat_count <= entry || out->feat_list[entry].tensors[0].data == nullptr) return -1;
  const int32_t pad = (kSide - 128) / 2;
  return out->feat_list[entry].tensors[0].data[static_cast<size_t>(pad) * kSide];
}

}  // namespace subfunc_test
