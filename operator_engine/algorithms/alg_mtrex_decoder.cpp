/*
 * Turns the candidates of a prompt-driven detection model into one list of boxes in picture
 * pixels. For each item gatherPromptFeature fills the prompt rows and their mask and stores the
 * picture size, the scale and the row labels in members. PostProcess relies on those members to
 * map rows to labels and to scale and clip boxes, so it must follow the gathering and sees the
 * values of the last item gathered. Candidates are then filtered by score, sorted and thinned by
 * overlap. One threshold, changed through Control, serves both the score and the overlap test.
 */
#include "algorithms/alg_mtrex_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "algorithms/alg_params.h"
#include "algorithms/frame_follow_up.h"
#include "control_actions/control_actions_fixed.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgMTREXDECODER);

namespace {

constexpr int32_t kDecoderSensityKind = 7;
constexpr int32_t kDecoderUnknownCamera = -1041;
constexpr char kDecoderPromptInput[] = "prompt_embeddings";
constexpr char kDecoderMaskInput[] = "logits_attn_mask";

// x / y in double, rounded to float.
float DecoderQuotient(int32_t x, int32_t y) {
  return static_cast<float>(static_cast<double>(x) / static_cast<double>(y));
}

// Truncates toward zero; false for NaN or values past the int32 range.
bool DecoderToInt(float value, int32_t* out) {
  // Casting a float outside the int32 range is undefined, so the limits are tested first. Floats
  // of this size lie 256 apart: -2147483904 is the next one below -2147483648, so the strict
  // comparison still admits the lowest int32. The upper limit is 2^31 itself and is excluded.
  if (!(value > -2147483904.0f && value < 2147483648.0f)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// One output read from its first row: its host values and how many float
// values it holds.
using DecoderOutput = FloatOutput;

// 0, or -1 after the Error line when the range or the data cannot be read.
int32_t ReadDecoderOutput(ModelBASE* model, const char* name, DecoderOutput* out) {
  const ModelOutput output = model->GetOutput(name);
  int32_t start = 0;
  int32_t length = 0;
  // The range is asked for as a check that the output can be read; start and length are not used
  // afterwards.
  if (output.matrix == nullptr ||
      QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
    OX_LOGE("QVOP_Matrix_GetActiveRange Failed!\n");
    return -1;
  }
  return ReadFloatOutput(output.matrix, 1, 0, out) == 0 ? 0 : -1;
}

// Overlap of two boxes with inclusive corners, as intersection over union;
// 0 when one lies wholly left of and above the other.
float DecoderOverlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1,
                     int32_t bx2, int32_t by2) {
  if ((bx2 < ax1 && by2 < ay1) || (ax2 < bx1 && ay2 < by1)) return 0.0f;
  // Widths are not raised to 0: boxes apart on one axis only give a
  // negative intersection.
  const int64_t w = int64_t{std::min(ax2, bx2)} - std::max(ax1, bx1) + 1;
  // The + 1 counts both corner pixels, and 64 bits keep the products from overflowing. Boxes
  // (0,0)-(9,9) and (5,0)-(14,9) share 5 x 10 = 50 pixels of 100 + 100 - 50 = 150, which gives
  // 0.333.
  const int64_t h = int64_t{std::min(ay2, by2)} - std::max(ay1, by1) + 1;
  const float inter = static_cast<float>(w * h);
  const float area_a = static_cast<float>((int64_t{ax2} - ax1 + 1) * (int64_t{ay2} - ay1 + 1));
  const float area_b = static_cast<float>((int64_t{bx2} - bx1 + 1) * (int64_t{by2} - by1 + 1));
  const float together = area_a + area_b - inter;
  return static_cast<float>(static_cast<double>(inter) / static_cast<double>(together));
}

}  // namespace

// The attention mask input: one float per prompt row.
class AlgMTREXDECODER::MaskRows : public PromptGatherObserver {
 public:
  // Borrows the mask memory and the label list, so both must outlive this object.
  MaskRows(float* values, int64_t count, std::vector<int32_t>* labels)
      : values_(values), count_(count), labels_(labels) {}
  void EntryLabel(int32_t label) override { labels_->push_back(label); }
  void RowWritten(int64_t row) override { Set(row); }
  void Set(int64_t row) {
    // Rows past the end of the mask are dropped without a message.
    if (row >= 0 && row < count_) values_[row] = 1.0f;
  }

 private:
  float* values_;
  int64_t count_;
  std::vector<int32_t>* labels_;
};

AlgMTREXDECODER::AlgMTREXDECODER() : prompt_db(128, 128) {}

int32_t AlgMTREXDECODER::ReadParams(const rapidjson::Value& params) {
  prompt_db.ReadKeys(params);
  ReadParamInt(params, "inference_w", &inference_w);
  ReadParamInt(params, "inference_h", &inference_h);
  const std::vector<std::string> files =
      model != nullptr ? model->GetModelFiles() : std::vector<std::string>();
  // Comes after ReadKeys has set up the database, and its code is the result of ReadParams.
  // Without a model the file list is empty.
  return prompt_db.MakeQuery(files);
}

int32_t AlgMTREXDECODER::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  return ForwardWithPrompts(this, model.get(), items, batch, results,
                            [this](const item_in_t& item) { return gatherPromptFeature(item); });
}

int32_t AlgMTREXDECODER::gatherPromptFeature(const item_in_t& item) {
  image_width = item.image.image_info.width;
  image_height = item.image.image_info.height;
  const frame_follow_up_t* follow_up = frame_follow_up(item);
  // A follow-up database is put in place before the camera check and the gathering, as both ask
  // prompt_db.
  if (follow_up != nullptr && follow_up->active_db != nullptr) {
    OX_LOGI("[%s]Frame follow-up information is currently used!\n", "gatherPromptFeature");
    prompt_db.setDBInfo(follow_up->active_db);
  }
  const int32_t camera = item.image.image_info.camera_id;
  if (!prompt_db.HasCamera(camera)) {
    OX_LOGE("[%s]camera_id:%d cannot be found in alg db_ids memorizer!\n", "gatherPromptFeature",
            camera);
    return kDecoderUnknownCamera;
  }
  // One factor serves both axes, the larger of the two. A 1920 x 1080 picture with a 1280 x 1280
  // input gives 0.84375 and 1.5, so 1.5 is used and a corner at 100 becomes 150.
  scale = std::max(DecoderQuotient(image_height, inference_h),
                   DecoderQuotient(image_width, inference_w));

  qvop_matrix_t mask = model != nullptr ? model->GetInput(kDecoderMaskInput) : nullptr;
  float* mask_values = nullptr;
  // The pointer is taken just when the write call succeeds and the elements have the size of a
  // float, because the mask is filled as floats.
  if (mask != nullptr && QVOP_Matrix_Write(mask) == 0 &&
      QVOP_Matrix_ElementSize(mask) == static_cast<int>(sizeof(float))) {
    mask_values = static_cast<float*>(QVOP_Matrix_Ptr2(mask, nullptr));
  }
  if (mask_values == nullptr) {
    OX_LOGE("[%s]prompt input %s not found!\n", "gatherPromptFeature", kDecoderMaskInput);
    return -1;
  }
  // Size times step is a byte count, divided into floats: one row of 512 bytes holds 128 values.
  const int64_t mask_count =
      std::max<int64_t>(int64_t{QVOP_Matrix_Size(mask, 0)} * QVOP_Matrix_Stepi(mask, 0), 0) /
      static_cast<int64_t>(sizeof(float));
  // Clears the marks of the previous item; otherwise its rows would stay in use next to the new
  // ones.
  std::fill(mask_values, mask_values + mask_count, 0.0f);
  MaskRows rows(mask_values, mask_count, &prompt_labels);

  // The observer appends labels, so old ones must go first or row 0 would still name the previous
  // item's object. In built-in mode ReadCandidate does not read the list.
  if (!prompt_db.BuiltIn()) prompt_labels.clear();
  const int32_t ret = prompt_db.gatherPromptFeature(model.get(), kDecoderPromptInput, item, &rows);
  if (ret != 0 || !prompt_db.BuiltIn()) return ret;
  // The built-in rows are those the embedding fills whole.
  qvop_matrix_t prompts = model->GetInput(kDecoderPromptInput);
  const int64_t size = QVOP_Matrix_Size(prompts, 2);
  const int64_t values = static_cast<int64_t>(prompt_db.EmptyEmbedding().size());
  if (size > 0 && values >= size) {
    // The division drops an incomplete last row: 1000 values in rows of 256 mark rows 0 to 2.
    for (int64_t r = 0; r < values / size; ++r) rows.Set(r);
  }
  return 0;
}

// Returns false at the first failed test, possibly with the candidate partly written, so the
// caller must use it only after true.
bool AlgMTREXDECODER::ReadCandidate(const float* boxes, const float* labels, const float* scores,
                                    int64_t j, Candidate* candidate) const {
  const float score = scores[j];
  // Written as a negation so that a NaN score is refused as well; a score equal to the threshold
  // is refused too.
  if (!(score > threshold)) return false;
  int32_t row = 0;
  if (!DecoderToInt(labels[j], &row)) return false;
  if (prompt_db.BuiltIn()) {
    candidate->label = row;
  } else {
    // A row past the gathered prompts has no object label.
    if (row < 0 || static_cast<size_t>(row) >= prompt_labels.size()) return false;
    // With gathered labels {7, 3}, row 1 becomes label 3.
    candidate->label = prompt_labels[static_cast<size_t>(row)];
  }
  int32_t corners[4];
  for (int k = 0; k < 4; ++k) {
    // Scaling comes before the conversion, so the range test applies to picture pixels: 100.7 at
    // scale 1.5 becomes 151.
    if (!DecoderToInt(boxes[4 * j + k] * scale, &corners[k])) return false;
  }
  candidate->score = score;
  // Clips to the picture: for a width of 1920, a left edge of -12 becomes 0 and a right edge of
  // 1930 becomes 1920.
  candidate->x1 = std::max(corners[0], 0);
  candidate->y1 = std::max(corners[1], 0);
  candidate->x2 = std::min(corners[2], image_width);
  candidate->y2 = std::min(corners[3], image_height);
  candidate->suppressed = 0;
  return true;
}

int32_t AlgMTREXDECODER::PostProcess(std::vector<item_alg_t>& results) {
  // Done before anything can fail, so the entries have an empty list even when -1 is returned.
  for (item_alg_t& entry : results) entry.od_result = std::make_shared<item_od_out_t>();
  if (model == nullptr) return -1;
  DecoderOutput boxes;
  DecoderOutput labels;
  DecoderOutput scores;
  if (ReadDecoderOutput(model.get(), "boxes", &boxes) != 0 ||
      ReadDecoderOutput(model.get(), "det_labels", &labels) != 0 ||
      ReadDecoderOutput(model.get(), "cls_logits", &scores) != 0) {
    return -1;
  }
  // Candidates end where the shortest output ends.
  const int64_t count =
      std::min({int64_t{prompt_db.MaxPromptNum()}, boxes.count / 4, labels.count, scores.count});
  candidates_.clear();
  for (int64_t j = 0; j < count; ++j) {
    Candidate candidate;
    if (ReadCandidate(boxes.values, labels.values, scores.values, j, &candidate)) {
      candidates_.push_back(candidate);
    }
  }
  // Greedy suppression needs the best score first. ReadCandidate has refused NaN scores, which
  // keeps this ordering valid; candidates with equal scores come in no fixed order.
  std::sort(candidates_.begin(), candidates_.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Written as a + 1 because size() - 1 would wrap around for an empty list.
  for (size_t a = 0; a + 1 < candidates_.size(); ++a) {
    const Candidate& keep = candidates_[a];
    // A suppressed box suppresses nothing itself: if A removes B, a C that overlaps B alone stays.
    if (keep.suppressed != 0) continue;
    for (size_t b = a + 1; b < candidates_.size(); ++b) {
      Candidate& other = candidates_[b];
      if (other.suppressed != 0) continue;
      // Labels are not compared, so a better box also removes an overlapping one of another kind.
      // At the threshold 0.3 an overlap of 0.333 is enough.
      if (DecoderOverlap(keep.x1, keep.y1, keep.x2, keep.y2, other.x1, other.y1, other.x2,
                         other.y2) > threshold) {
        other.suppressed = 1;
      }
    }
  }
  if (results.empty()) return 0;
  std::vector<item_od_obj_t>& objs = results.front().od_result->objs;
  for (const Candidate& candidate : candidates_) {
    if (candidate.suppressed != 0) continue;
    item_od_obj_t obj;
    // Fields that are not set below stay 0.
    std::memset(&obj, 0, sizeof(obj));
    obj.rect.ul.x = static_cast<int16_t>(candidate.x1);
    obj.rect.ul.y = static_cast<int16_t>(candidate.y1);
    obj.rect.lr.x = static_cast<int16_t>(candidate.x2);
    obj.rect.lr.y = static_cast<int16_t>(candidate.y2);
    obj.label = candidate.label;
    obj.confidence = candidate.score;
    objs.push_back(obj);
  }
  return 0;
}

int32_t AlgMTREXDECODER::Control(int32_t kind, const void* payload) {
  if (kind != kDecoderSensityKind) return prompt_db.Control(kind, payload);
  if (payload == nullptr) return -1;
  SensityControlRecord command;
  // Copied out because the payload is an untyped pointer with no promise of alignment.
  std::memcpy(&command, payload, sizeof(command));
  // Disabling leaves the current threshold in force and does not bring back the base value.
  if (command.disable != 0) {
    OX_LOGI("sensity is disabled! skip!\n");
    return 0;
  }
  // A higher value lowers the threshold: 70 gives 0.3, 40 gives 0.6, and 0 gives the base value.
  // The next PostProcess uses it for scores and overlaps alike.
  threshold = command.value < 1 ? base_threshold : static_cast<float>(1.0 - command.value / 100.0);
  return 0;
}
