// What the image-enhancement algorithms share: the 16-bit picture codes,
// the float staging buffer their raw model input is built in, the
// conversion of float output planes to 8- or 16-bit samples, the labelling
// of their result objects and the reload of their parameters from a
// configuration file (control kind 14004).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"

// One-plane pictures of 16-bit unsigned samples.
constexpr int32_t kIgColourU16 = 25;
constexpr int32_t kIgColourU16C2P = 26;
constexpr int32_t kIgControlReloadKind = 14004;

inline bool IgIs16Bit(int32_t colour_space) {
  return colour_space == kIgColourU16 || colour_space == kIgColourU16C2P;
}

// N x P x H x W floats, zeroed, sized by the first Ensure for the object's
// life.
class IgStagingBuffer {
 public:
  // Allocates on the first call only; later sizes are ignored.
  void Ensure(int32_t n, int32_t p, int32_t h, int32_t w);
  bool empty() const { return data_ == nullptr; }
  int32_t n() const { return n_; }
  int32_t p() const { return p_; }
  int32_t h() const { return h_; }
  int32_t w() const { return w_; }
  size_t block_floats() const { return static_cast<size_t>(p_) * h_ * w_; }
  float* block(size_t i) { return data_.get() + i * block_floats(); }
  const float* data() const { return data_.get(); }

 private:
  std::unique_ptr<float[]> data_;
  int32_t n_ = 0;
  int32_t p_ = 0;
  int32_t h_ = 0;
  int32_t w_ = 0;
};

// The rows and columns of `item`'s region that fit both its picture and a
// model plane of h x w; 0 x 0 for an empty or misplaced region.
struct IgRegionCopy {
  int32_t rows = 0;
  int32_t cols = 0;
};
IgRegionCopy IgClipRegion(const item_in_t& item, int32_t h, int32_t w);

// Samples of one plane: 0 below 0 (and for NaN), the maximum above 1, else
// the sample times the maximum truncated.
void IgConvertToU8(const float* in, size_t count, uint8_t* out);
void IgConvertToU16(const float* in, size_t count, uint16_t* out);

// A result of h x w samples of `pixel_bytes` for `item`: sizes, owned
// samples (for the caller to write) and the picture's labels; returns them.
uint8_t* IgMakeResult(const item_in_t& item, int32_t h, int32_t w, int32_t pixel_bytes,
                      item_ig_out_t* result);

// The single forward output of a member, read for the host: its values,
// the rows usable for `items` inputs and `results` entries (0 when the
// output has no planes) and its plane sizes.
struct IgForwardOutput {
  const float* values = nullptr;
  size_t count = 0;
  int32_t planes = 0;
  int32_t h = 0;
  int32_t w = 0;
};
// 0 when read, -1 without such an output, -2 when it cannot be read (logged).
int32_t IgReadForwardOutput(ModelBASE* model, int32_t blob_type, size_t items, size_t results,
                            IgForwardOutput* out);

// The per-class part of the configuration reload.
struct IgControlRule {
  const char* prefix;              // before every message
  std::vector<const char*> sections;  // all must be top-level members
  int missing_level;               // level of "no param field in json!\n"
  int32_t missing_result;
  bool end_line_when_missing;
};

// Kind 14004: reads the file the payload (qvivs_xray_text_t) names, plain
// ("json") or enciphered ("en"), and hands the section `select` names to
// alg's own ReadParams; `select` returns null to read nothing (result 0).
// Other kinds are only logged. The result, as the reload's steps give it.
int32_t IgControlReload(AlgBASE* alg, int32_t kind, const void* payload, const IgControlRule& rule,
                        const char* (*select)(AlgBASE* alg));
