/*
 * Turns the two outputs of a segmentation model into per-picture instances, each with a box, a
 * label, a score and a 0/1 mask. PostProcess checks both outputs, has PrepareWork make or reuse
 * the work matrices, then goes through the batch picture by picture. For a picture it fills boxes
 * and scores, runs the suppression, and for each usable kept row multiplies that anchor's
 * coefficients with the prototypes, squashes the result to bytes, resizes it and cuts it to the
 * box. The work matrices are members reused between pictures and calls, so one object handles one
 * PostProcess at a time.
 */
#include "algorithms/alg_yolo_seg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgYOLOSEG);

namespace {

constexpr int32_t kSegForwardBlobType = 0;

// A float truncated toward zero to 32 bits; NaN gives 0 and values beyond
// the range saturate instead of being undefined.
int32_t SegInt(float v) {
  // NaN is the one value that differs from itself; it must leave here because the clamp below
  // would not give it a defined integer.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31. The limit 2147483647 would round up to 2^31 as a
  // float and overflow the cast.
  return static_cast<int32_t>(std::min(std::max(v, -2147483648.0f), 2147483520.0f));
}

// A rect corner: the truncated value cut to 16 bits.
int16_t SegCorner(float v) { return static_cast<int16_t>(SegInt(v)); }

// The byte of one prototype-mask cell: 255 times the logistic of `logit`,
// truncated into 0..255; a NaN logit gives 0.
uint8_t SegMaskCell(float logit) {
  // A logit of 0 gives 0.5, then 127.5, stored as 127, which is just under the cut of 128 in
  // PostProcess: only a slightly positive logit counts as inside. A very negative logit makes the
  // exponential infinite and the reciprocal 0.
  const double reciprocal = 1.0 / (1.0 + std::exp(-static_cast<double>(logit)));
  const float value = 255.0f * static_cast<float>(reciprocal);
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

// A matrix over memory it does not own, destroyed with the scope.
struct SegWrapped {
  qvop_matrix_t matrix = nullptr;
  ~SegWrapped() {
    if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
  }
};

// One 4-D float output of AlgYOLOSEG with its host address. 0, -1 or -2
// after the Error line.
int32_t SegOutput(ModelBASE* model, const std::string& name, ModelOutput* output,
                  const uint8_t** host) {
  *output = model->GetOutput(name);
  // On a wrong type the host pointer is left as it was; on a failed read it is assigned all the
  // same. Callers must therefore test the result before they use it.
  if (output->type != kSegForwardBlobType) {
    OX_LOGE("output blob type %d is not NetResultForward!\n", output->type);
    return -1;
  }
  FloatOutput read;
  const int32_t opened = ReadFloatOutput(output->matrix, 4, 0, &read);
  *host = reinterpret_cast<const uint8_t*>(read.values);
  return opened;
}

}  // namespace

AlgYOLOSEG::AlgYOLOSEG() {
  // Clears the fields that get no value below, so the library is handed no stray bytes.
  std::memset(&nms_param_, 0, sizeof(nms_param_));
  nms_param_.background_label = 0;
  nms_param_.top_k = 100;
  nms_param_.nms_thresh = 0.9f;
  nms_param_.score_thresh = 0.5f;
  nms_param_.eta = 0.5f;
  nms_param_.keep_top_k = 20;
  nms_param_.normalized = 1;
  nms_param_.output_index = 1;
  std::memset(&multiply_param_, 0, sizeof(multiply_param_));
  // The clear above leaves beta at 0, so the multiplication yields the plain product of
  // coefficients and prototypes.
  multiply_param_.alpha = 1.0f;
}

AlgYOLOSEG::~AlgYOLOSEG() { DestroyWork(); }

int32_t AlgYOLOSEG::ReadParams(const rapidjson::Value& params) {
  // Both thresholds go straight into the parameter block that PostProcess passes to the
  // suppression. They play no part in the matrix sizes, so changing them needs no rebuild.
  ReadParamFloat(params, "nms_threshold", &nms_param_.nms_thresh, ParamLog::kQuiet);
  ReadParamFloat(params, "score_threshold", &nms_param_.score_thresh, ParamLog::kQuiet);
  return 0;
}

// Pointers are nulled and the sizes reset, so a second call does nothing, for example the
// destructor after a failed PrepareWork, and the next PrepareWork builds the whole set again.
void AlgYOLOSEG::DestroyWork() {
  for (qvop_matrix_t* m :
       {&boxes_, &scores_, &kept_, &kept_index_, &coefficients_, &logits_, &proto_mask_}) {
    if (*m != nullptr) QVOP_Matrix_Destroy(*m);
    *m = nullptr;
  }
  work_sizes_ = WorkSizes();
}

int32_t AlgYOLOSEG::PrepareWork(const WorkSizes& s) {
  // Testing boxes_ alone is enough, because a failed build destroys the whole set. keep_top_k also
  // shapes two matrices but is not part of the comparison; code that changes it later must call
  // DestroyWork too.
  if (boxes_ != nullptr && s == work_sizes_) return 0;
  // Sizes of an earlier call would be overrun by this one's.
  DestroyWork();
  // The suppression writes up to keep_top_k rows per picture, which can be
  // more than there are anchors.
  const int kept_rows = std::max(s.anchors, std::max(nms_param_.keep_top_k, 1));
  const int box_sizes[3] = {1, s.anchors, 4};
  const int score_sizes[3] = {1, s.classes, s.anchors};
  const int kept_sizes[2] = {kept_rows, 6};
  const int index_sizes[1] = {kept_rows};
  const int coefficient_sizes[2] = {1, s.prototypes};
  const int logit_sizes[2] = {1, s.proto_height * s.proto_width};
  const int mask_sizes[2] = {s.proto_height, s.proto_width};
  struct WorkMatrix {
    qvop_matrix_t* matrix;
    int dims;
    const int* sizes;
    int type;
  } const work[] = {
      {&boxes_, 3, box_sizes, QVOP_MATRIX_32F},
      {&scores_, 3, score_sizes, QVOP_MATRIX_32F},
      {&kept_, 2, kept_sizes, QVOP_MATRIX_32F},
      {&kept_index_, 1, index_sizes, QVOP_MATRIX_32S},
      {&coefficients_, 2, coefficient_sizes, QVOP_MATRIX_32F},
      {&logits_, 2, logit_sizes, QVOP_MATRIX_32F},
      {&proto_mask_, 2, mask_sizes, QVOP_MATRIX_8U},
  };
  qvivs_sdk_utils_mem_hdl mem =
      shared_resource != nullptr ? shared_resource->GetMemHandle() : nullptr;
  for (const WorkMatrix& w : work) {
    // The matrix must exist before the memory handle can be attached, which the short-circuit
    // guarantees. Without shared resources the handle is null and that step is left out.
    if (QVOP_Matrix_Create2(w.matrix, w.dims, w.sizes, nullptr, w.type, nullptr, nullptr, 0) != 0 ||
        (mem != nullptr && QVOP_Matrix_AddMemHandle(*w.matrix, mem) != 0)) {
      OX_LOGE("create work matrices failed!\n");
      DestroyWork();
      return -1;
    }
  }
  // Recorded only once the whole set exists, so the sizes never describe a partial build.
  work_sizes_ = s;
  return 0;
}

int32_t AlgYOLOSEG::PostProcess(std::vector<item_alg_t>& results) {
  // Done before any check, so after an early error return every entry still holds a valid, empty
  // result.
  for (item_alg_t& entry : results) entry.os_result = std::make_shared<item_os_out_t>();
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  // A missing model yields an empty name list and ends here, which is why model is used below
  // without a null test.
  if (names.size() != 2) {
    OX_LOGE("output out_num %d is not 2!\n", static_cast<int32_t>(names.size()));
    return -1;
  }
  ModelOutput detections;
  ModelOutput prototypes;
  const uint8_t* det_host = nullptr;
  const uint8_t* proto_host = nullptr;
  // The outputs are told apart by position alone: the first is the detections, the second the
  // prototypes.
  int32_t ret = SegOutput(model.get(), names[0], &detections, &det_host);
  if (ret != 0) return ret;
  ret = SegOutput(model.get(), names[1], &prototypes, &proto_host);
  if (ret != 0) return ret;
  // Steps are byte distances between neighbours along a dimension, not element counts.
  const int* det_steps = QVOP_Matrix_Steps(detections.matrix);
  const int* proto_steps = QVOP_Matrix_Steps(prototypes.matrix);
  WorkSizes sizes;
  const int32_t channels = QVOP_Matrix_Size(detections.matrix, 1);
  sizes.anchors = QVOP_Matrix_Size(detections.matrix, 2);
  sizes.prototypes = QVOP_Matrix_Size(prototypes.matrix, 1);
  sizes.proto_height = QVOP_Matrix_Size(prototypes.matrix, 2);
  sizes.proto_width = QVOP_Matrix_Size(prototypes.matrix, 3);
  // The class count is whatever the channels leave after 4 box values and the coefficients: 116
  // channels with 32 prototypes give 80 classes. Zero or less means the two outputs do not belong
  // together and is refused below.
  sizes.classes = channels - sizes.prototypes - 4;
  if (sizes.classes < 1 || sizes.anchors < 1 || sizes.prototypes < 1 || sizes.proto_height < 1 ||
      sizes.proto_width < 1) {
    OX_LOGE("output sizes: channels %d, anchors %d, prototypes %d of %d x %d!\n", channels,
            sizes.anchors, sizes.prototypes, sizes.proto_height, sizes.proto_width);
    return -1;
  }
  // The prototypes of a row are read as N rows of PH·PW floats.
  if (proto_steps[3] != 4 || proto_steps[2] != 4 * sizes.proto_width) {
    OX_LOGE("prototype rows are not dense!\n");
    return -1;
  }
  if (PrepareWork(sizes) != 0) return -1;

  int32_t start = 0;
  int32_t length = 0;
  if (QVOP_Matrix_GetActiveRange(detections.matrix, 0, &start, &length) != 0) {
    OX_LOGE("get active range failed!\n");
    return -1;
  }
  // The active range tells how many rows are in use and must match the batch exactly, since row
  // and entry share one index below.
  if (length < 0 || static_cast<size_t>(length) != results.size()) {
    OX_LOGE("batchsize %d != output size %zu\n", length, results.size());
    return -1;
  }
  // Row r fills entry r: a range starting later would index past the batch.
  if (start != 0) {
    OX_LOGE("output range start %d != 0!\n", start);
    return -1;
  }
  if (QVOP_Matrix_Size(prototypes.matrix, 0) < length) {
    OX_LOGE("prototype rows %d < batchsize %d\n", QVOP_Matrix_Size(prototypes.matrix, 0), length);
    return -1;
  }

  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  const int32_t anchors = sizes.anchors;
  const int32_t classes = sizes.classes;
  const int32_t protos = sizes.prototypes;
  const int32_t cells = sizes.proto_height * sizes.proto_width;
  QVOP_Matrix_Write(boxes_);
  QVOP_Matrix_Write(scores_);
  // These pointers are fetched once and kept for the whole batch, so the work matrices must not be
  // rebuilt before the loop ends.
  auto* boxes = static_cast<float*>(QVOP_Matrix_Ptr2(boxes_, nullptr));
  auto* scores = static_cast<float*>(QVOP_Matrix_Ptr2(scores_, nullptr));
  QVOP_Matrix_ReadWrite(coefficients_);
  auto* coefficients = static_cast<float*>(QVOP_Matrix_Ptr2(coefficients_, nullptr));
  if (boxes == nullptr || scores == nullptr || coefficients == nullptr) {
    OX_LOGE("work matrix data is NULL!\n");
    return -1;
  }
  // A failure at one entry ends the call with -1, while the entries before it keep the instances
  // already added.
  for (int32_t m = 0; m < length; ++m) {
    item_alg_t& entry = results[static_cast<size_t>(m)];
    if (entry.item == nullptr) {
      OX_LOGE("entry %d has no item!\n", m);
      return -1;
    }
    const int32_t picture_width = entry.item->image.image_info.width;
    const int32_t picture_height = entry.item->image.image_info.height;
    if (picture_width <= 0 || picture_height <= 0) {
      OX_LOGE("picture size %d x %d is invalid!\n", picture_width, picture_height);
      return -1;
    }
    const uint8_t* row = det_host + static_cast<int64_t>(m) * det_steps[0];
    // Reads one value through the byte steps, so padded layouts work, and copies it with memcpy so
    // that no alignment is assumed. It reads the current picture's row.
    auto channel = [&](int32_t c, int32_t a) {
      float v;
      std::memcpy(
          &v, row + static_cast<int64_t>(c) * det_steps[1] + static_cast<int64_t>(a) * det_steps[2],
          sizeof(v));
      return v;
    };
    QVOP_Matrix_Write(boxes_);
    QVOP_Matrix_Write(scores_);
    for (int32_t a = 0; a < anchors; ++a) {
      const float cx = channel(0, a), cy = channel(1, a), w = channel(2, a), h = channel(3, a);
      float* box = boxes + 4 * a;
      // Centre and size become corners: cx 100 and w 40 give 80 and 120.
      box[0] = std::fmaf(w, -0.5f, cx);
      box[1] = std::fmaf(h, -0.5f, cy);
      box[2] = std::fmaf(w, 0.5f, cx);
      box[3] = std::fmaf(h, 0.5f, cy);
    }
    // Scores are stored class by class, the transpose of an anchor-by-anchor list: with 8400
    // anchors, class 2 of anchor 5 lands at 2 * 8400 + 5 = 16805.
    for (int32_t k = 0; k < classes; ++k)
      for (int32_t a = 0; a < anchors; ++a)
        scores[static_cast<int64_t>(k) * anchors + a] = channel(4 + k, a);
    void* nms_sources[2] = {boxes_, scores_};
    ret = QVIVS_ALG_Utils_Multiclass_Nms(alg_util, nms_sources, kept_, kept_index_, &nms_param_);
    if (ret < 0) {
      OX_LOGE("multiclass nms failed %d!\n", ret);
      return -1;
    }
    // The number of instances is read from the active range of kept_, as the matrix itself is
    // sized for the largest case. Starting from 0 means no rows are read unless a range is
    // reported.
    int32_t kept_start = 0;
    int32_t kept_count = 0;
    QVOP_Matrix_GetActiveRange(kept_, 0, &kept_start, &kept_count);
    QVOP_Matrix_Read(kept_);
    QVOP_Matrix_Read(kept_index_);
    const auto* kept = static_cast<const float*>(QVOP_Matrix_Ptr2(kept_, nullptr));
    const auto* kept_index = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(kept_index_, nullptr));

    SegWrapped row_prototypes;
    // Views this picture's prototypes in place as an N x (PH·PW) matrix, one flattened prototype
    // per row. The view is destroyed at the end of the picture, while the memory stays with the
    // model output.
    if (QVOP_Matrix_Create(
            &row_prototypes.matrix, protos, cells, proto_steps[1], QVOP_MATRIX_32F,
            const_cast<uint8_t*>(proto_host) + static_cast<int64_t>(m) * proto_steps[0], nullptr,
            QVOP_SYNC_FLAG_HOST_DATA) != 0) {
      // Cleared so that the destructor does not destroy a matrix that was never made.
      row_prototypes.matrix = nullptr;
      OX_LOGE("wrap prototypes failed!\n");
      return -1;
    }
    item_os_out_t& out = *entry.os_result;
    // Set before the loop, so a picture without instances still reports its size. The stride
    // equals the width because the masks below are allocated without row padding.
    out.width = picture_width;
    out.height = picture_height;
    out.stride = picture_width;
    out.bits = 8;
    const float fy = static_cast<float>(picture_height) / static_cast<float>(4 * sizes.proto_width);
    const float fx = static_cast<float>(picture_width) / static_cast<float>(4 * sizes.proto_height);
    for (int32_t j = 0; kept != nullptr && kept_index != nullptr && j < kept_count; ++j) {
      const float* k = kept + 6 * static_cast<int64_t>(j);
      const int32_t a = kept_index[j];
      // The index is used to read coefficients from the detections, so one outside the anchors
      // would read past them. Such a row is dropped, and the picture may end with fewer instances
      // than kept rows.
      if (a < 0 || a >= anchors) continue;
      item_os_inst_t instance;
      instance.rect.ul.x = SegCorner(fx * k[2]);
      instance.rect.ul.y = SegCorner(fy * k[3]);
      instance.rect.lr.x = SegCorner(fx * k[4]);
      instance.rect.lr.y = SegCorner(fy * k[5]);
      QVOP_Matrix_Write(coefficients_);
      // Coefficients follow the box values and the class scores: with 80 classes the first one is
      // channel 84.
      for (int32_t n = 0; n < protos; ++n) coefficients[n] = channel(4 + classes + n, a);
      // The product reads and scales the old logits even with beta 0: a
      // NaN left there would spoil every later mask.
      QVOP_Matrix_Write(logits_);
      auto* logits = static_cast<float*>(QVOP_Matrix_Ptr2(logits_, nullptr));
      if (logits == nullptr) {
        OX_LOGE("work matrix data is NULL!\n");
        return -1;
      }
      std::memset(logits, 0, static_cast<size_t>(cells) * sizeof(float));
      // A 1 x N row times the N x cells view gives 1 x cells: each logit is the sum of the N
      // prototype values at that cell, weighted by this instance's coefficients.
      void* a_list[1] = {coefficients_};
      void* b_list[1] = {row_prototypes.matrix};
      void* c_list[1] = {logits_};
      ret =
          QVIVS_ALG_Utils_MatrixMultiply(alg_util, a_list, 1, b_list, 1, c_list, &multiply_param_);
      if (ret < 0) {
        OX_LOGE("mask coefficients multiply failed %d!\n", ret);
        return -1;
      }
      QVOP_Matrix_Read(logits_);
      QVOP_Matrix_Write(proto_mask_);
      auto* cell = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(proto_mask_, nullptr));
      if (cell == nullptr) {
        OX_LOGE("work matrix data is NULL!\n");
        return -1;
      }
      // Flat index i stands for row i / PW and column i % PW, so the logit row becomes the
      // two-dimensional mask without rearranging.
      for (int32_t i = 0; i < cells; ++i) cell[i] = SegMaskCell(logits[i]);

      const size_t plane = static_cast<size_t>(picture_width) * static_cast<size_t>(picture_height);
      // The array deleter is required: the memory comes from new[], and a plain shared_ptr of
      // bytes would release it with delete. Each instance gets its own plane, since the results
      // outlive the work matrices.
      std::shared_ptr<uint8_t> mask(new uint8_t[plane], std::default_delete<uint8_t[]>());
      SegWrapped picture_mask;
      if (QVOP_Matrix_Create(&picture_mask.matrix, picture_height, picture_width, 0, QVOP_MATRIX_8U,
                             mask.get(), nullptr, QVOP_SYNC_FLAG_HOST_DATA) != 0) {
        picture_mask.matrix = nullptr;
        OX_LOGE("wrap instance mask failed!\n");
        return -1;
      }
      void* resize_src[1] = {proto_mask_};
      void* resize_dst[1] = {picture_mask.matrix};
      // Resizing works on the 0..255 bytes, and the cut to 0 or 1 comes afterwards, at picture
      // resolution.
      ret = QVIVS_ALG_Utils_MatrixResize(alg_util, resize_src, 1, resize_dst, 0);
      if (ret < 0) {
        OX_LOGE("instance mask resize failed %d!\n", ret);
        return -1;
      }
      QVOP_Matrix_Read(picture_mask.matrix);
      uint8_t* bytes = mask.get();
      const int32_t left = instance.rect.ul.x, top = instance.rect.ul.y;
      const int32_t right = instance.rect.lr.x, bottom = instance.rect.lr.y;
      // The resize covers the whole picture, so everything outside the box has to be zeroed here.
      // Box edges are inclusive: left 10 and right 12 keep columns 10, 11 and 12. Corners beyond
      // the picture need no clamping, as the loops stay within it.
      for (int32_t y = 0; y < picture_height; ++y) {
        uint8_t* line = bytes + static_cast<int64_t>(y) * picture_width;
        if (y < top || y > bottom) {
          std::memset(line, 0, static_cast<size_t>(picture_width));
          continue;
        }
        for (int32_t x = 0; x < picture_width; ++x) {
          line[x] = (x < left || x > right) ? 0 : (line[x] >= 128 ? 1 : 0);
        }
      }
      instance.mask = mask;
      // The kept row carries the class as a float, so 2.0 becomes label 2; the same number fills
      // all three type fields.
      instance.label = SegInt(k[0]);
      instance.confidence = k[1];
      instance.coarse_type = instance.label;
      instance.sub_type = instance.label;
      out.instances.push_back(instance);
    }
  }
  return 0;
}
