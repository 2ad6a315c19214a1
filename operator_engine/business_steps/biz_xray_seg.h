// Steps on segmentation results of X-ray pictures: typed liquid segments
// (BizXRAYYOLOSEGLIQUID), class-mask repair from the picture's own
// intensities (BizXRAYMASKREPAIR), and the configured type-map triples of
// the segmentation output record (BizMASKTYPEMAP).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizXRAYYOLOSEGLIQUID : public BizBASE {
 public:
  // "coarse_type" (integer), "sub_type" (integer array), "score_threshold"
  // (number array as long as "sub_type"); absent keys are skipped. A key of
  // another form, or a bad element, fails with Error "Invalid <key>
  // format!\n" and -1, nothing changed.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Orders each entry's segments by position and keeps those whose class
  // maps to a sub type (>= 0) and whose score beats the class threshold,
  // typed with the coarse type and the sub type. Unconfigured: Warning
  // "[BizXRAYYOLOSEGLIQUID::PostProcess] type map is invalid!\n", -1.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  int32_t coarse_type = -1;
  std::vector<int32_t> sub_types;
  std::vector<float> score_thresholds;

 private:
  std::vector<item_os_inst_t> sorted_;
  std::vector<item_os_inst_t> scratch_;
};

class BizXRAYMASKREPAIR : public BizBASE {
 public:
  // Columns with more labelled pixels than this get their background set.
  static constexpr int32_t kColumnLabelLimit = 20;
  static constexpr uint8_t kDarkClass = 150;
  static constexpr uint8_t kColumnClass = 50;

  // Prefers unit "C" for "MatrixResize" on the engine's utility handle,
  // then reads "threshold" (a JSON real within the float range; otherwise
  // Error "threshold is not float!\n", -1).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Forgets the previous call's dark maps.
  void StartCall() override;
  // Marks the dark samples (below threshold x 65535, wrapped to 16 bits) of
  // the first record's 16-bit picture of an input (the records'
  // input_index), in that input's own map. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Repairs the class mask of each input's first entry with that input's
  // dark map: dark background becomes 150, then the background of each
  // column with more than 20 labelled pixels becomes 50. A mask of another
  // size than the dark map: Warning, mask unchanged. 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  float threshold = 1.0f;
  // The dark map of input `input`'s picture; null before its first one.
  const uint8_t* dark_map(size_t input = 0) const {
    return input < inputs_.size() && !inputs_[input].dark.empty() ? inputs_[input].dark.data()
                                                                  : nullptr;
  }

 private:
  struct InputDark {
    int32_t height = 0;
    int32_t width = 0;
    bool pending = false;  // filled this call, its first entry not yet repaired
    std::vector<uint8_t> dark;
  };
  void Repair(InputDark& input, const item_os_out_t* os);

  std::vector<InputDark> inputs_;  // by input_index, kept from call to call
  std::vector<uint8_t> column_counts_;
};

class BizMASKTYPEMAP : public BizBASE {
 public:
  // "typemap": an array of integer triples; absent: none. An element that
  // is no array: Error "typemap is not 2d array!\n"; one that is not three
  // integers: Error "typemap is not a 3 size array!\n"; -1, nothing changed.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Writes the triples into the type-map list of every segmentation record
  // that has one, and its count (as many as the list holds). A list without
  // entries: Warning "mask_typemap is NULL!\n"; a record of another kind is
  // left with BizOutputOf's line. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  std::vector<std::array<int32_t, 3>> typemap;
};
