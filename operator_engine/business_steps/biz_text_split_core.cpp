/*
 * Turns a picture box into a black-and-white image in which blank stretches can be found, and
 * later joins the texts read from the pieces of that box. PreProcess sends each box that is not
 * kept through the work area, and the derived step's Replace has to use the result before the next
 * box overwrites it. PostProcessWithQvpipe then groups objects by the key that the pieces of one
 * box share. Matrices and scratch vectors belong to the step object and are reused, so one object
 * must not serve two calls at once.
 */
#include "business_steps/biz_text_split_core.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_text_outputs.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "qvop_matrix.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

namespace {

constexpr uint8_t kForeground = 255;
constexpr int32_t kCodeBytes = 4;
// Bytes per fixed-length block of the row helpers.
constexpr int32_t kBlock = 32;

// A zero-filled kTextWorkRows x columns matrix and its host storage; both
// null when it cannot be made.
void* NewWorkMatrix(int32_t columns, uint8_t** data) {
  void* matrix = nullptr;
  *data = nullptr;
  if (QVOP_Matrix_Create(&matrix, kTextWorkRows, columns, columns, QVOP_MATRIX_8U, nullptr, nullptr,
                         QVOP_SYNC_FLAG_AUTO) != 0) {
    OX_LOGE("text work matrix %dx%d cannot be made\n", kTextWorkRows, columns);
    return nullptr;
  }
  *data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  if (*data == nullptr) {
    OX_LOGE("text work matrix %dx%d has no storage\n", kTextWorkRows, columns);
    // The matrix is given up here because the caller sees only null and will make a new one on the
    // next try.
    QVOP_Matrix_Destroy(matrix);
    return nullptr;
  }
  std::memset(*data, 0, static_cast<size_t>(kTextWorkRows) * static_cast<size_t>(columns));
  return matrix;
}

// The codes object i holds: its length, within the buffer's room.
int32_t CodesOf(const qvivs_result_text_tag* text, int32_t room) {
  if (text == nullptr || text->text == nullptr || text->text_len <= 0) return 0;
  // Lengths are in bytes: 10 bytes count as 2 codes, and the odd 2 bytes are ignored.
  return std::min(text->text_len / kCodeBytes, room);
}

// A view of one output record during a merge; it owns nothing, and the indices passed to its
// methods must be below `objects`.
struct MergeRecord {
  qvpipe_output_oc_t* record;
  int32_t objects;  // objects that may be read
  int32_t room;     // codes a text buffer holds
  TextMergeKey key;

  bool SameKey(int32_t i, int32_t j) const {
    if (key == TextMergeKey::kSourceObject) {
      return record->meta_attr[i].source_info == record->meta_attr[j].source_info;
    }
    const qvivs_result_text_tag* a = TextRecordOf(record->meta_attr[i]);
    const qvivs_result_text_tag* b = TextRecordOf(record->meta_attr[j]);
    // An object without a text record counts as rect_id 0 and so joins a group whose rect_id is 0.
    return (a != nullptr ? a->rect_id : 0) == (b != nullptr ? b->rect_id : 0);
  }
  void AppendCodes(int32_t i, std::vector<int32_t>* codes) const {
    const qvivs_result_text_tag* text = TextRecordOf(record->meta_attr[i]);
    const int32_t n = CodesOf(text, room);
    const auto* values = static_cast<const int32_t*>(n > 0 ? text->text : nullptr);
    if (n > 0) codes->insert(codes->end(), values, values + n);
  }
  // Writes the group's codes into object g's buffer.
  void WriteCodes(int32_t g, const std::vector<int32_t>& codes, int32_t max_length) const {
    qvivs_result_text_tag* text = TextRecordOf(record->meta_attr[g]);
    if (text == nullptr || text->text == nullptr) return;
    // The tighter limit wins: 150 codes with max_length 128 and room for 100 leave 100 codes and a
    // text_len of 400.
    int32_t n = std::min(static_cast<int32_t>(codes.size()), std::max(max_length, 0));
    n = std::min(n, room);
    if (n > 0) std::memcpy(const_cast<void*>(text->text), codes.data(), n * sizeof(int32_t));
    text->text_len = n * kCodeBytes;
  }
  // Object k takes object g's text; its boxes and, unless the key is the
  // rect_id, its rect_id stay.
  void MoveGroup(int32_t g, int32_t k) const {
    qvpipe_oc_object_t& from = record->meta_attr[g];
    qvpipe_oc_object_t& to = record->meta_attr[k];
    to.source_info = from.source_info;
    const auto* head = ObjectAttribute<qvpipe_attr_custom_t>(from, 0);
    auto* target = ObjectAttribute<qvpipe_attr_custom_t>(to, 0);
    if (head != nullptr && target != nullptr) {
      target->size = head->size;
      target->struct_type = head->struct_type;
      target->label = head->label;
    }
    const qvivs_result_text_tag* source = TextRecordOf(from);
    qvivs_result_text_tag* text = TextRecordOf(to);
    if (source == nullptr || text == nullptr) return;
    // Taken before the record copy below; a target without a buffer gets no codes and ends with
    // length 0.
    const int32_t n = text->text != nullptr ? CodesOf(source, room) : 0;
    if (n > 0) std::memcpy(const_cast<void*>(text->text), source->text, n * sizeof(int32_t));
    // The copy below also brings over the source's buffer pointer. Without putting the old one
    // back, two objects would share one buffer and the target's own would be lost.
    const qvivs_result_text_tag kept = *text;
    *text = *source;
    text->text = kept.text;
    std::memcpy(text->related_box, kept.related_box, sizeof(text->related_box));
    if (key != TextMergeKey::kRectId) text->rect_id = kept.rect_id;
    // Set again because the copied length is the source's, which may exceed what was moved.
    text->text_len = n * kCodeBytes;
  }
};

}  // namespace

void FindTextGaps(const int32_t* profile, int32_t n, int32_t open_at_most, int32_t close_above,
                  std::vector<TextGap>* gaps) {
  gaps->clear();
  bool in_gap = false;
  int32_t start = 0;
  for (int32_t c = 0; c < n; ++c) {
    // Two thresholds keep light noise from splitting a gap. With limits 4 and 7, the profile 9 3 6
    // 7 8 opens at index 1, stays open through 6 and 7, and closes at 8, giving the gap {1, 4}.
    if (!in_gap && profile[c] <= open_at_most) {
      in_gap = true;
      start = c;
    } else if (in_gap && profile[c] > close_above) {
      in_gap = false;
      gaps->push_back({start, c});
    }
  }
  std::sort(gaps->begin(), gaps->end(),
            [](const TextGap& a, const TextGap& b) { return a.end - a.start > b.end - b.start; });
}

void PickTextCuts(const std::vector<TextGap>& gaps, int32_t n, size_t max_cuts,
                  std::vector<int32_t>* cuts) {
  cuts->clear();
  // Keeps cuts away from the ends of the line. For n = 100 this is 12, so a gap must start at 13
  // to 83; the gap {40, 50} is then cut at 45.
  const int32_t eighth = n / 8;
  for (const TextGap& gap : gaps) {
    if (cuts->size() >= max_cuts) break;
    if (gap.start > eighth && gap.start < 7 * eighth) {
      cuts->push_back(gap.start + (gap.end - gap.start) / 2);
    }
  }
  // The gaps came in by length, but the pieces are built from left to right.
  std::sort(cuts->begin(), cuts->end());
}

TextWorkArea::TextWorkArea(int32_t columns) : columns_(columns) { MakeMissing(); }

void TextWorkArea::MakeMissing() {
  if (a_ == nullptr) a_ = NewWorkMatrix(columns_, &a_data_);
  if (b_ == nullptr) b_ = NewWorkMatrix(columns_, &b_data_);
}

bool TextWorkArea::Ready() {
  MakeMissing();
  return a_ != nullptr && b_ != nullptr;
}

TextWorkArea::~TextWorkArea() {
  // The views go first, since they lie on the storage of the two matrices.
  for (void* matrix : {a_view_, b_view_, a_, b_}) {
    if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
  }
}

void TextWorkArea::CopyCrop(const qvvis_pic_v2_t& frame, int32_t left, int32_t top, int32_t h,
                            int32_t w) {
  // Only picture pixels are read: a box reaching past an edge of the
  // picture (or a negative corner) leaves zeros there.
  const int32_t readable_width = std::min(frame.width, frame.stride);
  const int32_t c0 = std::max(0, -left);
  // In a picture 1000 pixels wide, a box of width 30 at left 990 has c1 = 10: ten columns are
  // copied and twenty are zeroed. At left -5, c0 is 5 and the first five are zeroed.
  const int32_t c1 = std::min(w, readable_width - left);
  const int32_t r0 = std::max(0, -top);
  const int32_t r1 = std::min(h, frame.height - top);
  const auto* plane = static_cast<const uint8_t*>(frame.buffer_addr1.addr1);
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* row = a_data_ + static_cast<size_t>(r) * columns_;
    if (r < r0 || r >= r1 || c1 <= c0) {
      std::memset(row, 0, static_cast<size_t>(w));
      continue;
    }
    const uint8_t* source =
        plane + static_cast<size_t>(top + r) * static_cast<size_t>(frame.stride);
    // The margins must be written too, as the storage may still hold the pixels of an earlier box.
    std::memset(row, 0, static_cast<size_t>(c0));
    std::memcpy(row + c0, source + left + c0, static_cast<size_t>(c1 - c0));
    std::memset(row + c1, 0, static_cast<size_t>(w - c1));
  }
}

void TextWorkArea::InvertWhenMostlyForeground(int32_t h, int32_t w) {
  int64_t clear = 0;
  for (int32_t r = 0; r < h; ++r) {
    clear += CountTextPixels(b_data_ + static_cast<size_t>(r) * columns_, w, 0);
  }
  // Everything not zero counts as set. On a tie, such as 50 of 100 pixels, the box is inverted.
  const int64_t set = int64_t{h} * w - clear;
  if (set < clear) return;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* row = b_data_ + static_cast<size_t>(r) * columns_;
    int32_t c = 0;
    for (; c + kBlock <= w; c += kBlock) {
      for (int32_t k = 0; k < kBlock; ++k) row[c + k] = row[c + k] != 0 ? 0 : kForeground;
    }
    for (; c < w; ++c) row[c] = row[c] != 0 ? 0 : kForeground;
  }
}

int32_t CountTextPixels(const uint8_t* row, int32_t n, uint8_t value) {
  int32_t count = 0;
  int32_t c = 0;
  for (; c + kBlock <= n; c += kBlock) {
    // A byte is wide enough because a block adds at most 32; a block length above 255 could
    // overflow it.
    uint8_t block = 0;
    for (int32_t k = 0; k < kBlock; ++k)
      block = static_cast<uint8_t>(block + (row[c + k] == value));
    count += block;
  }
  for (; c < n; ++c) count += row[c] == value ? 1 : 0;
  return count;
}

// The __restrict qualifiers are a promise by the caller that profile and row do not overlap.
void AddTextPixels(int32_t* __restrict profile, const uint8_t* __restrict row, int32_t n,
                   uint8_t value) {
  int32_t c = 0;
  for (; c + kBlock <= n; c += kBlock) {
    for (int32_t k = 0; k < kBlock; ++k) profile[c + k] += row[c + k] == value ? 1 : 0;
  }
  for (; c < n; ++c) profile[c] += row[c] == value ? 1 : 0;
}

void TextWorkArea::Binarise(const qvvis_pic_v2_t& frame, int32_t left, int32_t top, int32_t h,
                            int32_t w, void* alg_handle,
                            const qvivs_alg_utils_thresh_param_tag& thresh,
                            const qvivs_alg_utils_dilate_erode_param_tag& dilate) {
  void* a = a_;
  void* b = b_;
  // Whole matrices are read beyond the box, so what an earlier, larger box left in A has to be
  // cleared first. The fallback below clears A for the same reason.
  if (extent == Extent::kWhole) {
    std::memset(a_data_, 0, static_cast<size_t>(kTextWorkRows) * columns_);
  } else {
    // Views of the box's size: a failed view falls back to the whole
    // matrices, whose bytes inside the box are the same.
    if (QVOP_Matrix_SmartCreate(&a_view_, h, w, columns_, QVOP_MATRIX_8U, a_data_, nullptr,
                                QVOP_SYNC_FLAG_AUTO) == 0 &&
        QVOP_Matrix_SmartCreate(&b_view_, h, w, columns_, QVOP_MATRIX_8U, b_data_, nullptr,
                                QVOP_SYNC_FLAG_AUTO) == 0) {
      a = a_view_;
      b = b_view_;
    } else {
      std::memset(a_data_, 0, static_cast<size_t>(kTextWorkRows) * columns_);
    }
  }
  CopyCrop(frame, left, top, h, w);
  // The image goes from A to B and back. The inversion has to come between the two operations,
  // because the dilation spreads the set pixels, which must by then be the text and not the
  // background.
  QVIVS_ALG_Utils_Thresh(alg_handle, &a, 1, &b, &thresh);
  InvertWhenMostlyForeground(h, w);
  QVIVS_ALG_Utils_Dilate(alg_handle, &b, 1, &a, &dilate);
}

qvivs_alg_utils_thresh_param_tag TextThreshDefaults() {
  qvivs_alg_utils_thresh_param_tag thresh;
  // Clears the fields that are not set below as well.
  std::memset(&thresh, 0, sizeof(thresh));
  thresh.mode = QVIVS_ALG_UTILS_THRESH_MODE_BINARY;
  thresh.thresh_high = 100.0f;
  // Holds only until ReadSharedParams runs, which puts gray_thresh (70 by default) in its place.
  thresh.thresh_low = 64.0f;
  thresh.min_value = 0.0f;
  thresh.mid_value = 50.0f;
  thresh.max_value = 255.0f;
  return thresh;
}

qvivs_alg_utils_dilate_erode_param_tag TextDilateDefaults(int32_t kernel_x) {
  qvivs_alg_utils_dilate_erode_param_tag dilate;
  std::memset(&dilate, 0, sizeof(dilate));
  dilate.kernel_x = kernel_x;
  // One row high, so text spreads sideways only. A kernel_x of 9 reaches four columns to each
  // side, which closes narrow gaps between letters and leaves wide ones open.
  dilate.kernel_y = 1;
  dilate.point_x = -1;
  dilate.point_y = -1;
  dilate.binary_value = 1;
  return dilate;
}

void MergeTextPieces(std::vector<void*>& outputs, int32_t max_length, TextMergeKey key,
                     const char* tag, std::vector<int32_t>* codes, std::vector<int32_t>* firsts) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    BizTextOutput output;
    if (!BizTextOutputOf(outputs[o], o, tag, &output)) continue;
    qvpipe_output_oc_t* record = output.record;
    // Such a record has nothing to merge, and a negative count becomes 0.
    if (record->obj_num < 1 || record->meta_attr == nullptr) {
      record->obj_num = 0;
      continue;
    }
    // A known record bounds both counts; an unknown one is taken at its word.
    MergeRecord merge{
        record, output.objects,
        output.known ? std::max(output.capacity.text_length, 0) : std::max(max_length, 0), key};
    firsts->clear();
    for (int32_t i = 0; i < merge.objects; ++i) {
      const int32_t g = i;
      // The codes are collected in a scratch vector because the result goes into the first
      // object's buffer, which is itself one of the sources.
      codes->clear();
      merge.AppendCodes(g, codes);
      for (int32_t j = g + 1; j < merge.objects; ++j) {
        if (!merge.SameKey(g, j)) continue;
        merge.AppendCodes(j, codes);
        // Moves the outer loop past the last member of the group. Keys A A B B give groups at 0
        // and 2; keys A B A C give groups at 0 and 3, and B is dropped.
        i = j;
      }
      merge.WriteCodes(g, *codes, max_length);
      firsts->push_back(g);
    }
    // Groups move forward only (k <= g), so no group is overwritten before
    // it is moved.
    for (size_t k = 0; k < firsts->size(); ++k) {
      const int32_t g = (*firsts)[k];
      // A group already in its place is skipped, as source and target of the memcpy calls would be
      // the same memory.
      if (g != static_cast<int32_t>(k)) merge.MoveGroup(g, static_cast<int32_t>(k));
    }
    // Set last, once the moves are done; objects beyond the new count keep their old contents.
    record->obj_num = static_cast<int32_t>(firsts->size());
  }
}

TextPieceStep::TextPieceStep(int32_t columns, int32_t kernel_x, const char* tag, TextMergeKey key)
    : thresh(TextThreshDefaults()),
      dilate(TextDilateDefaults(kernel_x)),
      work(columns),
      tag_(tag),
      key_(key) {}

void TextPieceStep::ReadSharedParams(const rapidjson::Value& params) {
  ReadParamInt(params, "max_length", &max_length);
  ReadParamInt(params, "ratio", &ratio);
  ReadParamInt(params, "gray_thresh", &gray_thresh);
  // The threshold record is what Binarise is given, so a new gray_thresh has no effect until it is
  // copied here.
  thresh.thresh_low = static_cast<float>(gray_thresh);
}

int32_t TextPieceStep::PreProcess(std::vector<item_in_t>& items) {
  working_.clear();
  working_.swap(items);
  for (item_in_t& record : working_) {
    // Checked before KeepsBox, so a missing picture ends the call even for a box that would have
    // stayed whole.
    if (record.frame.buffer_addr1.addr1 == nullptr) {
      OX_LOGE("%s image or addr1 is null\n", tag_);
      working_.clear();
      return -2;
    }
    const int32_t w = int32_t{record.rect.lr.x} - record.rect.ul.x;
    const int32_t h = int32_t{record.rect.lr.y} - record.rect.ul.y;
    // An upside-down or flat box has no inside to look at.
    if (KeepsBox(w, h) || w <= 0 || h <= 0 || w >= work.columns() || h >= kTextWorkRows) {
      // Also covers boxes too large for the matrices: CopyCrop writes h rows of w bytes and relies
      // on this test for its bounds. The record is moved in turn, so the order of the lines holds.
      items.push_back(std::move(record));
      continue;
    }
    if (!work.Ready()) {
      OX_LOGE("%s no work matrices\n", tag_);
      working_.clear();
      return -1;
    }
    void* handle = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
    work.Binarise(record.frame, record.rect.ul.x, record.rect.ul.y, h, w, handle, thresh, dilate);
    // The replacements are appended where the record stood, which keeps the pieces of a box next
    // to each other for the merge.
    Replace(record, w, h, items);
  }
  working_.clear();
  return 0;
}

int32_t TextPieceStep::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // Uses the max_length read from the parameters as the limit for a whole joined text, not for one
  // piece.
  MergeTextPieces(outputs, max_length, key_, tag_, &codes_, &firsts_);
  return 0;
}
