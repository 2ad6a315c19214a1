// Key-information extraction: an item's recognised text goes into a
// sequence-labelling model as one-hot token rows (and, when the model takes
// them, the characters' boxes); the best label sequence is decoded with a
// linear-chain CRF and the labels become typed spans of the text, each with
// the quadrilateral of one of its characters in picture pixels.
//
// The class works with a memory handle and an algorithm-utility handle of
// its own; the character dictionary lives in the latter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"

// One span of labelled characters: inclusive positions in the text and the
// corners x0, y0 .. x3, y3 of one character's box in pixels.
struct KieSpan {
  int32_t label;
  int32_t start;
  int32_t end;
  int16_t points[8];
};

// The spans of one item's tags ("O", "B-<n>", "I-<n>", "u..."), each with
// the points of SpanPoints over `boxes` (eight normalised values per
// character). A tag of another kind logs a Warning and changes nothing.
std::vector<KieSpan> bio_tags_to_spans(const std::vector<std::string>& tags,
                                       const std::vector<float>& boxes, int32_t width,
                                       int32_t height);

// The corners of the first box from `start` up to `end` - 1 that is not all
// zero (else box `start`), scaled to `width` x `height` pixels; a box past
// the list gives zeros.
void SpanPoints(const std::vector<float>& boxes, int32_t start, int32_t end, int32_t width,
                int32_t height, int16_t points[8]);

// Removes every `separator` code from `text` (none for 0) and moves the
// spans' positions to the shortened text.
void RemoveSeparators(int32_t separator, std::vector<int32_t>* text, std::vector<KieSpan>* spans);

class AlgKIE : public AlgBASE {
 public:
  // The id matrices of one text; everything else waits for ReadParams.
  AlgKIE();
  ~AlgKIE() override;

  // Own handles and dictionary, the CRF lists, "bio_dict", "sep_code", the
  // special ids and the batch matrices. -1 when the model has not exactly
  // one plain output.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The batch's one-hot rows into input 0 and the boxes into input 1 (when
  // the model has it). -1 on a refused input.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // CRF decoding of every item and its spans. -1 on a refused output or
  // CRF list.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  // Destroys the handles, the dictionary and the batch matrices.
  void ReleaseHandles();
  // The text positions of `item` that are used: at most the id rows and
  // the model's sequence length.
  int32_t UsedLength(const item_in_t& item) const;

  void* alg_utils_handle = nullptr;
  qvivs_sdk_utils_mem_hdl mem_handle = nullptr;
  std::vector<float> start_transitions;
  std::vector<float> end_transitions;
  std::vector<float> transitions_net;
  qvop_matrix_t start_mat = nullptr;
  qvop_matrix_t end_mat = nullptr;
  qvop_matrix_t transitions_mat = nullptr;
  int32_t sep_code = 0;
  std::vector<int32_t> sep_str;  // the one code sep_code, or empty
  std::vector<std::string> bio_dict;
  qvop_matrix_t token_ids = nullptr;
  qvop_matrix_t text_len = nullptr;
  qvop_matrix_t one_hot = nullptr;
  qvop_matrix_t text_codes = nullptr;
  qvop_matrix_t emissions = nullptr;
  qvop_matrix_t labels = nullptr;
  qvop_matrix_t lengths = nullptr;
  // The configuration the utility handle was made with.
  qvop_nnx_platform_config_t platform_config = {};
  int32_t sequence_length = 0;  // S of the model's output
};
