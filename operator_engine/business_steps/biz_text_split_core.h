// What the long-line split step and the table-cell step share: the work
// area that turns a box of the picture into a dilated binary image, the
// blank-gap search over a profile of that image, and the merge that joins
// the texts recognised in the pieces of one box back into one text.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_alg_utils_ops_thresh.h"
#include "records/qvvis_pic_v2.h"

// Rows of the work matrices: a box must be lower than this to be worked on.
constexpr int32_t kTextWorkRows = 640;

// A run of blank profile entries: start, end exclusive.
struct TextGap {
  int32_t start;
  int32_t end;
};

// The gaps of `profile` (n values), longest first (equal lengths in no set
// order): a value <= open_at_most opens a gap, a later value > close_above
// closes it; values in between do neither, and a gap still open at the end
// is not kept. `gaps` is replaced.
void FindTextGaps(const int32_t* profile, int32_t n, int32_t open_at_most, int32_t close_above,
                  std::vector<TextGap>* gaps);

// Cut positions of gaps sorted longest first: the middles of the first
// `max_cuts` gaps whose start lies strictly between n / 8 and 7 * (n / 8),
// ascending. `cuts` is replaced.
void PickTextCuts(const std::vector<TextGap>& gaps, int32_t n, size_t max_cuts,
                  std::vector<int32_t>* cuts);

// Two 8-bit matrices of kTextWorkRows x `columns`: A holds a box's crop,
// later its dilated binary image; B the binary image in between. One box
// at a time: the owner must not share it between concurrent calls.
class TextWorkArea {
 public:
  // Whole: threshold and dilation run over the whole matrices, the box's
  // crop at their top left and zeros around it. Crop: they run over views
  // of the box's size on the same storage; the bytes inside the box are the
  // same for thresholds >= 0 (the zeros around the crop stay below them and
  // add nothing to a dilation), and only the box's bytes are touched.
  enum class Extent { kWhole, kCrop };

  // Makes and zero-fills both matrices; one that cannot be made yet (an
  // error is logged) is tried again by Ready.
  explicit TextWorkArea(int32_t columns);
  ~TextWorkArea();
  TextWorkArea(const TextWorkArea&) = delete;
  TextWorkArea& operator=(const TextWorkArea&) = delete;

  // Makes a missing matrix; false when one cannot be made (logged).
  bool Ready();
  int32_t columns() const { return columns_; }

  // The h x w box (1 <= h <= rows, 1 <= w <= columns) whose top left corner
  // is picture pixel (left, top): its pixels that lie inside the picture
  // are copied (the rest stays 0), thresholded into B, inverted there when
  // the pixels above the threshold are at least half of the box (text
  // becomes white on black), and dilated back into A. The results of the
  // two operations are not checked. `frame` must have a plane-0 address.
  void Binarise(const qvvis_pic_v2_t& frame, int32_t left, int32_t top, int32_t h, int32_t w,
                void* alg_handle, const qvivs_alg_utils_thresh_param_tag& thresh,
                const qvivs_alg_utils_dilate_erode_param_tag& dilate);

  // Row r of A (r < rows).
  const uint8_t* Row(int32_t r) const { return a_data_ + static_cast<size_t>(r) * columns_; }

  Extent extent = Extent::kCrop;

 private:
  void CopyCrop(const qvvis_pic_v2_t& frame, int32_t left, int32_t top, int32_t h, int32_t w);
  void InvertWhenMostlyForeground(int32_t h, int32_t w);
  void MakeMissing();

  int32_t columns_;
  void* a_ = nullptr;
  void* b_ = nullptr;
  uint8_t* a_data_ = nullptr;
  uint8_t* b_data_ = nullptr;
  // Box-sized views over A's and B's storage, re-made per box.
  void* a_view_ = nullptr;
  void* b_view_ = nullptr;
};

// Row helpers over n bytes, written in fixed-length blocks so that the
// build's optimisation level turns them into vector code.
// The number of bytes equal to `value`.
int32_t CountTextPixels(const uint8_t* row, int32_t n, uint8_t value);
// profile[c] += 1 where row[c] equals `value`.
void AddTextPixels(int32_t* profile, const uint8_t* row, int32_t n, uint8_t value);

// The control records both steps start from: binary threshold at 64 (high
// 100, values 0 / 50 / 255), and a dilation of kernel_x x 1 at the centre.
qvivs_alg_utils_thresh_param_tag TextThreshDefaults();
qvivs_alg_utils_dilate_erode_param_tag TextDilateDefaults(int32_t kernel_x);

// How the merge tells the pieces of one box: by the object's source
// reference, or by the text record's rect_id.
enum class TextMergeKey { kSourceObject, kRectId };

// Joins, in each text output record of `outputs`, the texts of objects
// with the same key: an object and every later one of its key form a group
// (objects lying between them are dropped), whose codes go, at most
// max_length of them and at most what the record's text buffers hold,
// into the group's first object. The groups then move to the front in
// order: object k keeps its own boxes and rect_id (rect_id too is taken
// with kRectId) and takes the group's attribute header, codes, the rest of
// its text record and source reference. obj_num becomes the group count;
// a record with obj_num < 1 gets 0. Text lengths are in bytes, four per
// code; a negative length counts as 0. An output that is not a text output
// is left as it is after the Error of BizTextOutputOf, with `tag` as the
// step. The scratch vectors are reused.
void MergeTextPieces(std::vector<void*>& outputs, int32_t max_length, TextMergeKey key,
                     const char* tag, std::vector<int32_t>* codes, std::vector<int32_t>* firsts);

// The part both steps share: before recognition every record's box is
// binarised in the work area and the step puts what replaces it in its
// place; after the call the texts of the pieces are merged.
class TextPieceStep : public BizBASE {
 public:
  // Each record whose box the step keeps goes on unchanged; the others are
  // binarised and replaced. 0, or -2 at a record without picture data (the
  // records appended so far stay, the rest are dropped), -1 when the work
  // matrices cannot be had.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // MergeTextPieces with the step's key. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  qvivs_alg_utils_thresh_param_tag thresh;
  qvivs_alg_utils_dilate_erode_param_tag dilate;
  int32_t max_length = 128;
  int32_t ratio = 5;
  int32_t gray_thresh = 70;
  TextWorkArea work;

 protected:
  // `tag` begins the step's log lines; kernel_x is the dilation's default.
  TextPieceStep(int32_t columns, int32_t kernel_x, const char* tag, TextMergeKey key);

  // "max_length", "ratio", "gray_thresh" (logged); the threshold takes
  // gray_thresh.
  void ReadSharedParams(const rapidjson::Value& params);
  // True when the box (w = right - left, h = bottom - top) goes on as it is.
  virtual bool KeepsBox(int32_t w, int32_t h) const = 0;
  // Appends what replaces `record`, whose w x h box `work` holds binarised.
  virtual void Replace(item_in_t& record, int32_t w, int32_t h, std::vector<item_in_t>& items) = 0;

  std::vector<TextGap> gaps_;
  std::vector<int32_t> cuts_;

 private:
  const char* tag_;
  TextMergeKey key_;
  std::vector<item_in_t> working_;
  std::vector<int32_t> codes_;
  std::vector<int32_t> firsts_;
};
