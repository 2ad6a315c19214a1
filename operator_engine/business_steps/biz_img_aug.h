// BizIMGAUG: test-time augmentation of a feature extractor. One input
// picture becomes data_aug_iters randomly flipped copies before the model;
// afterwards the features of an input's copies are packed into one blob.
// Each input of a call has copies of its own.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "business_steps/biz_base.h"
#include "qvivs_alg_utils_ops_image.h"
#include "records/qvpipe_output_records.h"

class BizIMGAUG : public BizBASE {
 public:
  BizIMGAUG();
  // Releases the cache pictures.
  ~BizIMGAUG() override;

  // "need_data_aug", "data_aug_iters" (logged reads); with augmentation on,
  // data_aug_iters cache records of 480 x 480 nv12 pictures. 0; -1 (Error
  // line) with augmentation on for data_aug_iters above kMaxDataAugIters or
  // a cache picture that cannot be made (none is kept then).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Forgets the copies of the previous call.
  void StartCall() override;
  // With augmentation on, the single work record of an input becomes
  // data_aug_iters copies (iters 0: the call's own records), each flipped
  // at random: each is the input's record over a picture of the input's
  // own cache set (chosen by the record's input_index), holding a copy of
  // the input's picture. An input of several records is left as it is
  // (Debug line) and makes no copies. 0; -1 (Error line, the input record
  // back in `items`) for a negative input_index or when a cache picture
  // cannot be made at the input's size.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // With augmentation on, the features of output k are packed into one
  // blob held by its first object when input k was made into copies this
  // call: every object of the output is then one of its copies. An output
  // whose input made no copies is left as it is; one holding more objects
  // than its input's copies is left with an Error line. Each output is
  // packed or left on its own. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  // The packed blob counts its features in one byte.
  static constexpr int32_t kMaxDataAugIters = 255;

 protected:
  // One fresh value per call to seed the flips.
  virtual uint32_t DrawSeed() { return random_(); }

 private:
  void FlipRecord(item_in_t* item);
  // The cache set of input `input`: set 0 is made by ReadParams, another on
  // its first use with as many records as set 0, their pictures made at the
  // input's size before their first copy.
  std::vector<item_in_t>& CacheOfInput(size_t input);
  // Packs one output's features; `copies` made of its input.
  void PackCopies(qvpipe_output_oc_t* oc, size_t position, int32_t copies);

  void* alg_utils_ = nullptr;
  int32_t need_data_aug_ = 0;
  int32_t data_aug_iters_ = 0;
  // The cache sets, by input_index; each reused from call to call.
  std::vector<std::vector<item_in_t>> caches_;
  // Copies made of each input this call, by input_index.
  std::vector<int32_t> copies_;
  qvivs_alg_utils_image_flip_param_tag flip_ = {};
  int32_t csc_mode_ = 0;
  std::random_device random_;
  std::uniform_int_distribution<int32_t> coin_{0, 1};
  std::mt19937 generator_;
};
