// BizIMGAUG: test-time augmentation of a feature extractor. One input
// picture becomes data_aug_iters randomly flipped copies before the model;
// afterwards the features of all copies are packed into one blob. Each
// input of a call has copies of its own.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "business_steps/biz_base.h"
#include "qvivs_alg_utils_ops_image.h"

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
  // A call's inputs take the cache sets in order from the first.
  void StartCall() override { inputs_in_call_ = 0; }
  // With augmentation on, the single work record of an input becomes
  // data_aug_iters copies (iters 0: the call's own records), each flipped
  // at random: each is the input's record over a picture of its own,
  // holding a copy of the input's picture. 0; -1 (Error line, the input
  // record back in `items`) when a cache picture cannot be made at the
  // input's size.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // With augmentation on, the objects' features of each output record are
  // packed into one blob held by the first object. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  // The packed blob counts its features in one byte.
  static constexpr int32_t kMaxDataAugIters = 255;

 protected:
  // One fresh value per call to seed the flips.
  virtual uint32_t DrawSeed() { return random_(); }

 private:
  void FlipRecord(item_in_t* item);
  // The cache set of the call's next input: the first input's is made by
  // ReadParams, a later input's on its first use (data_aug_iters pictures).
  std::vector<item_in_t>& CacheOfInput(size_t input);

  void* alg_utils_ = nullptr;
  int32_t need_data_aug_ = 0;
  int32_t data_aug_iters_ = 0;
  std::vector<item_in_t> cache_;
  // The copies of a call's second and later inputs.
  std::vector<std::vector<item_in_t>> later_caches_;
  size_t inputs_in_call_ = 0;
  qvivs_alg_utils_image_flip_param_tag flip_ = {};
  int32_t csc_mode_ = 0;
  std::random_device random_;
  std::uniform_int_distribution<int32_t> coin_{0, 1};
  std::mt19937 generator_;
};
