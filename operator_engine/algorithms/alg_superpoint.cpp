/*
 * Turns a detector map and a descriptor map per batch item into a short list of image points, each
 * with a unit-length descriptor. ReadParams comes first: it sizes the work tensors from the
 * configured shape, creates the utility and memory handles, and probes how the utility rounds its
 * bilinear enlargement. PostProcess then copies both outputs into packed maps, pairs them by item
 * and hands each pair to Decode. Decode runs the softmax in the shared work tensors, spreads the
 * scores over the full picture, thins them out and samples descriptors at the kept points. Those
 * tensors and the occupancy grid are members overwritten for each item, so items are decoded one
 * after another.
 */
#include "algorithms/alg_superpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgSUPERPOINT);

namespace {

constexpr int32_t kSpForwardBlobType = 0;
constexpr int32_t kSpCell = 8;
// Higher than kSpMaxPoints because the neighbour suppression in Decode still discards candidates
// after this cut.
constexpr int32_t kSpMaxCandidates = 2048;
constexpr size_t kSpMaxPoints = 1000;
constexpr float kSpMinScore = 0.001f;

// Packing row and column into one integer makes a plain integer comparison follow row-major order.
// Row 17, column 26 becomes 17 x 65536 + 26 = 1114138, and Decode gets the two back by division
// and remainder.
struct SpCandidate {
  float score;
  int32_t position;  // row x 65536 + column
};

// Stronger: the higher score, then the earlier position.
bool SpStronger(const SpCandidate& a, const SpCandidate& b) {
  return a.score > b.score || (a.score == b.score && a.position < b.position);
}

// One axis of the descriptor map's bilinear enlargement by 8 with the
// corners aligned: the lower and upper samples and their weights.
struct SpTap {
  int32_t i0, i1;
  float near, far;  // weights of i0 and i1
};

// With aligned corners output 0 falls on input 0 and output out - 1 on input in - 1. Enlarging 30
// cells to 240 pixels gives 29 / 239, about 0.1213 cells per pixel. A single output has no span to
// divide by, so its scale is 0.
float SpScale(int32_t in, int32_t out) {
  return out <= 1 ? 0.0f : static_cast<float>(in - 1) / static_cast<float>(out - 1);
}

// The algorithm utility's units place and blend the samples alike but
// round differently: the plain unit fuses three of the four products into
// the sum, the vector unit rounds each product and blends rows first.
SpTap SpTapOf(AlgSUPERPOINT::Blend blend, int32_t k, int32_t in, int32_t out) {
  // For in = 3 and out = 24, k = 12 gives c of about 1.043: i0 is 1, i1 is 2, far is about 0.043
  // and near about 0.957 in both modes.
  const float c = static_cast<float>(k) * SpScale(in, out);
  SpTap tap;
  if (blend == AlgSUPERPOINT::Blend::kFused) {
    tap.i0 = std::max(static_cast<int32_t>(c), 0);
    tap.far = c - static_cast<float>(tap.i0);
    // far is taken before this clamp, so it stays the fraction relative to the truncated index. At
    // the last sample i0 and i1 both become in - 1 and the two weights fall on the same value.
    tap.i0 = std::min(tap.i0, in - 1);
    tap.i1 = std::min(tap.i0 + 1, in - 1);
    tap.near = 1.0f - tap.far;
    return tap;
  }
  float clamped = c > 0.0f ? c : 0.0f;
  const float last = static_cast<float>(in - 1);
  if (!(clamped < last)) clamped = last;
  tap.i0 = static_cast<int32_t>(clamped);
  // This mode steps back at the upper end instead of repeating the last sample. With in = 3 and
  // clamped = 2, i0 becomes 1 and i1 becomes 2, with near 0 and far 1. An axis of one sample keeps
  // i0 = i1 = 0 with the whole weight on near.
  if (tap.i0 >= in - 1) tap.i0 = std::max(in - 2, 0);
  tap.i1 = in > 1 ? tap.i0 + 1 : tap.i0;
  tap.near = in > 1 ? 1.0f - (clamped - static_cast<float>(tap.i0)) : 1.0f;
  tap.far = 1.0f - tap.near;
  return tap;
}

// The sample between a00 (row i0, column i0), a01, a10 and a11.
float SpSample(AlgSUPERPOINT::Blend blend, float a00, float a01, float a10, float a11,
               const SpTap& row, const SpTap& col) {
  if (blend == AlgSUPERPOINT::Blend::kFused) {
    // The order of the products and of the fused additions decides the last bits of the result.
    // Regrouping the terms is equal in algebra but can make the bitwise comparison in ProbeBlend
    // fail.
    float v = (row.far * a10) * col.near;
    v = std::fma(row.near * a00, col.near, v);
    v = std::fma(row.near * a01, col.far, v);
    return std::fma(col.far, row.far * a11, v);
  }
  const float left = a00 * row.near + a10 * row.far;
  const float right = a01 * row.near + a11 * row.far;
  return left * col.near + right * col.far;
}

}  // namespace

// The configuration is a plain C structure without initialisers, and ReadParams passes its address
// on even when there is no model to fill it, so it has to start zeroed.
AlgSUPERPOINT::AlgSUPERPOINT() { std::memset(&platform_config_, 0, sizeof(platform_config_)); }

AlgSUPERPOINT::~AlgSUPERPOINT() { Release(); }

// The product is taken in 64 bits before the cut, so a large shape cannot overflow it. The default
// 240 x 320 has 76800 pixels and gives 2048, while a single 8 x 8 cell gives 64.
int32_t AlgSUPERPOINT::candidate_limit() const {
  const int64_t pixels = static_cast<int64_t>(full_shape_[2]) * full_shape_[3];
  return static_cast<int32_t>(std::min<int64_t>(pixels, kSpMaxCandidates));
}

// The memory handle goes last because the utility was created with it and the matrices were
// attached to it. Each pointer is nulled after its release, so a second call, as from ReadParams
// and later the destructor, does nothing more.
void AlgSUPERPOINT::Release() {
  if (alg_util_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_util_);
  alg_util_ = nullptr;
  for (qvop_matrix_t* m : {&heat_, &detector_, &transposed_, &softmax_}) {
    if (*m != nullptr) QVOP_Matrix_Destroy(*m);
    *m = nullptr;
  }
  if (mem_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_);
  mem_ = nullptr;
}

// Handle and tensor failures are logged and leave null members, yet the return stays 0; Decode
// checks for the nulls and fails there with -1. A missing or unusable "feats_shape" keeps the
// shape already set.
int32_t AlgSUPERPOINT::ReadParams(const rapidjson::Value& params) {
  const rapidjson::Value* shape_value = nullptr;
  if (params.IsObject()) {
    const auto found = params.FindMember("feats_shape");
    if (found != params.MemberEnd()) shape_value = &found->value;
  }
  if (shape_value != nullptr) {
    const rapidjson::Value& shape = *shape_value;
    bool usable = shape.IsArray() && shape.Size() == 4;
    for (rapidjson::SizeType i = 0; usable && i < 4; ++i) {
      usable = shape[i].IsInt() && shape[i].GetInt() > 0 && shape[i].GetInt() <= 65535;
    }
    // Two channels are the minimum because the last one is the no-point score: depth_ = channels_
    // - 1 must leave at least one descriptor value. The test is skipped once an entry has failed,
    // as shape[1] may then not exist.
    usable = usable && shape[1].GetInt() >= 2;
    if (!usable) {
      OX_LOGW("params feats_shape not a 4dims array.\n");
    } else {
      // A detector shape of [1, 65, 30, 40] gives depth_ 64 and the full shape 1, 64, 240, 320.
      channels_ = shape[1].GetInt();
      depth_ = channels_ - 1;
      full_shape_[0] = shape[0].GetInt();
      full_shape_[1] = depth_;
      full_shape_[2] = kSpCell * shape[2].GetInt();
      full_shape_[3] = kSpCell * shape[3].GetInt();
    }
  }
  // Handles from an earlier call are dropped before new ones are made, since the work tensors
  // depend on the shape just read and the old pointers would be overwritten below.
  Release();
  if (model != nullptr) model->GetPlatformConfig(&platform_config_);

  qvivs_sdk_utils_mem_create_s mem_param;
  std::memset(&mem_param, 0, sizeof(mem_param));
  std::strncpy(mem_param.name, "superpoint_mem", sizeof(mem_param.name) - 1);
  mem_param.memType = -1;
  if (QVIVS_SDK_Utils_Mem_Create(&mem_, &mem_param) != 0) {
    mem_ = nullptr;
    OX_LOGE("[%s] QVIVS_SDK_Utils_Mem_Create failed\n", "ReadParams");
  }
  qvivs_alg_utils_create_param_tag util_param;
  std::memset(&util_param, 0, sizeof(util_param));
  util_param.platform_config = &platform_config_;
  util_param.name = "alg_superpoint";
  util_param.mem_handle = mem_;
  if (QVIVS_ALG_Utils_Create(&alg_util_, &util_param) != 0) {
    alg_util_ = nullptr;
    OX_LOGE("[%s] QVIVS_ALG_Utils_Create failed\n", "ReadParams");
  }
  const int32_t h = full_shape_[2], w = full_shape_[3];
  const int32_t ch = h / kSpCell, cw = w / kSpCell;
  const int heat_sizes[2] = {h, w};
  const int detector_sizes[4] = {1, channels_, ch, cw};
  const int last_sizes[4] = {1, ch, cw, channels_};
  struct WorkMatrix {
    qvop_matrix_t* matrix;
    int dims;
    const int* sizes;
  } const work[] = {{&heat_, 2, heat_sizes},
                    {&detector_, 4, detector_sizes},
                    {&transposed_, 4, last_sizes},
                    {&softmax_, 4, last_sizes}};
  // One failed matrix does not stop the others from being created; its pointer is set to null so
  // that Release skips it and Decode reports it.
  for (const WorkMatrix& m : work) {
    if (QVOP_Matrix_Create2(m.matrix, m.dims, m.sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr,
                            0) != 0) {
      *m.matrix = nullptr;
      OX_LOGE("[%s] work tensor create failed\n", "ReadParams");
      continue;
    }
    if (mem_ != nullptr) QVOP_Matrix_AddMemHandle(*m.matrix, mem_);
  }
  // One extra row and column on every side let Decode look at all eight neighbours of a border
  // pixel without range checks. The default shape needs 242 x 322 entries.
  occupied_.assign(static_cast<size_t>(h + 2) * static_cast<size_t>(w + 2), 0);
  // The probe runs the utility itself, so it has to follow the creation of alg_util_.
  blend_ = ProbeBlend();
  return 0;
}

AlgSUPERPOINT::Blend AlgSUPERPOINT::ProbeBlend() {
  // A small map of varied values enlarged by the utility, compared with
  // each rounding; the plain one when the utility cannot tell. Dense maps
  // of any shape go to the same unit.
  constexpr int32_t kPlanes = 4, kRows = 3, kCols = 5;
  constexpr int32_t kHeight = kSpCell * kRows, kWidth = kSpCell * kCols;
  if (alg_util_ == nullptr) return Blend::kFused;
  std::vector<float> cells(static_cast<size_t>(kPlanes) * kRows * kCols);
  // A fixed multiplicative sequence spreads the values between -6.1 and about 7.59, so the inputs
  // are the same on each run and varied enough for the two roundings to show different last bits.
  for (size_t i = 0; i < cells.size(); ++i)
    cells[i] = static_cast<float>((i * 2654435761u) % 1000u) * 0.0137f - 6.1f;
  std::vector<float> whole(static_cast<size_t>(kPlanes) * kHeight * kWidth);
  const int cell_sizes[4] = {1, kPlanes, kRows, kCols};
  const int whole_sizes[4] = {1, kPlanes, kHeight, kWidth};
  qvop_matrix_t from = nullptr, to = nullptr;
  // Both matrices are laid over the local vectors, which therefore have to outlive them. After the
  // read below, the enlarged result is found in `whole`.
  bool made = QVOP_Matrix_Create2(&from, 4, cell_sizes, nullptr, QVOP_MATRIX_32F, cells.data(),
                                  nullptr, QVOP_SYNC_FLAG_HOST_DATA) == 0 &&
              QVOP_Matrix_Create2(&to, 4, whole_sizes, nullptr, QVOP_MATRIX_32F, whole.data(),
                                  nullptr, QVOP_SYNC_FLAG_HOST_DATA) == 0;
  if (made) {
    qvivs_alg_utils_interpolate_param_tag interpolate;
    std::memset(&interpolate, 0, sizeof(interpolate));
    interpolate.scale = static_cast<float>(kSpCell);
    interpolate.interp_method = QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR;
    interpolate.align_corners = 1;
    interpolate.align_mode = 1;
    void* from_list[1] = {from};
    void* to_list[1] = {to};
    made = QVIVS_ALG_Utils_InterPolate(alg_util_, from_list, 1, to_list, &interpolate) >= 0 &&
           QVOP_Matrix_Read(to) == 0;
  }
  // Both matrices are destroyed on success and failure alike, including when only the first was
  // created. The comparison that follows needs nothing but the two vectors.
  if (to != nullptr) QVOP_Matrix_Destroy(to);
  if (from != nullptr) QVOP_Matrix_Destroy(from);
  if (!made) return Blend::kFused;
  // kFused is tried first, so it wins if both roundings reproduce the result. The first differing
  // sample ends the check of a mode.
  for (const Blend blend : {Blend::kFused, Blend::kPaired}) {
    bool same = true;
    for (int32_t k = 0; k < kPlanes && same; ++k) {
      const float* plane = cells.data() + static_cast<size_t>(k) * kRows * kCols;
      const float* out = whole.data() + static_cast<size_t>(k) * kHeight * kWidth;
      for (int32_t y = 0; y < kHeight && same; ++y) {
        const SpTap row = SpTapOf(blend, y, kRows, kHeight);
        const float* top = plane + static_cast<size_t>(row.i0) * kCols;
        const float* bottom = plane + static_cast<size_t>(row.i1) * kCols;
        for (int32_t x = 0; x < kWidth && same; ++x) {
          const SpTap col = SpTapOf(blend, x, kCols, kWidth);
          const float v =
              SpSample(blend, top[col.i0], top[col.i1], bottom[col.i0], bottom[col.i1], row, col);
          // Bytes are compared rather than values with a tolerance, because the two modes differ
          // only in rounding and a tolerance would accept either.
          same = std::memcmp(&v, &out[static_cast<size_t>(y) * kWidth + x], sizeof(v)) == 0;
        }
      }
    }
    if (same) return blend;
  }
  return Blend::kFused;
}

// Each entry gets a fresh, empty result before anything can fail, so an error return leaves no
// objects of an earlier run behind. Items decoded before the failure keep theirs.
int32_t AlgSUPERPOINT::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.ak_result = std::make_shared<item_ak_out_t>();
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  std::vector<Map> maps;
  std::vector<int32_t> lengths;
  for (const std::string& name : names) {
    const ModelOutput output = model->GetOutput(name);
    FloatOutput values;
    int32_t start = 0;
    int32_t length = 0;
    const int32_t read =
        ReadOutputRows(output, kSpForwardBlobType, "NetResultForward", &values, &start, &length);
    if (read != 0) return read;
    const auto* first = reinterpret_cast<const uint8_t*>(values.values);
    // Both outputs have to cover the batch exactly, since maps are later matched to results purely
    // by index.
    if (length < 0 || static_cast<size_t>(length) != results.size()) {
      OX_LOGE("batchsize %d != output size %zu\n", length, results.size());
      return -1;
    }
    if (QVOP_Matrix_Ndims(output.matrix) != 4 ||
        QVOP_Matrix_ElementSize(output.matrix) != static_cast<int>(sizeof(float)) || start < 0 ||
        start + length > QVOP_Matrix_Size(output.matrix, 0)) {
      OX_LOGE("output %s is not a 4-D float tensor of its batch!\n", name.c_str());
      return -1;
    }
    lengths.push_back(length);
    const int* sizes = QVOP_Matrix_Sizes(output.matrix);
    const int* steps = QVOP_Matrix_Steps(output.matrix);
    // The read pointer is indexed with the absolute slot, so start is counted in here and not
    // added to the pointer beforehand.
    for (int32_t slot = start; slot < start + length; ++slot) {
      Map map;
      map.c = sizes[1];
      map.h = sizes[2];
      map.w = sizes[3];
      map.values.resize(static_cast<size_t>(map.c) * map.h * map.w);
      float* to = map.values.data();
      // Going through the byte steps handles outputs with padded rows or planes. The copy is
      // packed in channel, row, column order, which Decode relies on when it computes offsets.
      for (int32_t k = 0; k < map.c; ++k)
        for (int32_t y = 0; y < map.h; ++y)
          for (int32_t x = 0; x < map.w; ++x)
            std::memcpy(to++,
                        first + static_cast<int64_t>(steps[0]) * slot +
                            static_cast<int64_t>(steps[1]) * k +
                            static_cast<int64_t>(steps[2]) * y + static_cast<int64_t>(steps[3]) * x,
                        sizeof(float));
      maps.push_back(std::move(map));
    }
  }
  if (maps.size() % 2 != 0) {
    OX_LOGE("AlgSUPERPOINT feat_vec.size() %d not multiple of 2\n",
            static_cast<int32_t>(maps.size()));
    return -1;
  }
  // An even number of maps does not prove two outputs: one output with two items also gives two
  // maps. Decode needs exactly one detector and one descriptor map per item.
  if (lengths.size() != 2) {
    OX_LOGE("batch_vec.size %d is not 2\n", static_cast<int32_t>(lengths.size()));
    return -1;
  }
  if (lengths[0] != lengths[1]) {
    OX_LOGE("batch_vec[0] %d is not equal to batch_vec[1] %d\n", lengths[0], lengths[1]);
    return -1;
  }
  const size_t batch = static_cast<size_t>(lengths[0]);
  for (size_t i = 0; i < batch; ++i) {
    std::vector<Point> points;
    item_ak_obj_t object;
    // The maps lie output after output, so the partner of item i is one batch further on. With a
    // batch of 3, item 1 uses maps[1] and maps[4].
    const int32_t ret = Decode(maps[i], maps[batch + i], &points, &object.heatmaps);
    if (ret != 0) return ret;
    for (const Point& p : points) object.points.push_back(MakeAkPoint(p.x, p.y, 0, p.score));
    object.kp_num = 0;
    const item_in_t* item = results[i].item;
    if (item != nullptr) {
      const qvivs_image_rect_t& region = item->rect;
      // The region fills the four 16-bit corners at bytes 24 to 31 of an otherwise zero record. It
      // counts only when all four coordinates are above 0.
      if (region.ul.x > 0 && region.ul.y > 0 && region.lr.x > 0 && region.lr.y > 0) {
        const int16_t box[4] = {region.ul.x, region.ul.y, region.lr.x, region.lr.y};
        std::memcpy(object.object + 24, box, sizeof(box));
        std::memset(object.object + 12, 0, 4);
      }
      const qvivs_image_rect_t& own = item->object.rect;
      if (own.ul.x > 0 && own.ul.y > 0 && own.lr.x > 0 && own.lr.y > 0) {
        static_assert(sizeof(item->object) == sizeof(object.object), "128-byte object record");
        // A usable object record of the item replaces the whole 128 bytes, the region box written
        // above included. Without an item or a usable box the record stays zero.
        std::memcpy(object.object, &item->object, sizeof(object.object));
      }
    }
    results[i].ak_result->objs.push_back(std::move(object));
  }
  return 0;
}

int32_t AlgSUPERPOINT::Decode(const Map& first, const Map& second, std::vector<Point>* points,
                              std::vector<item_ak_heatmap_t>* descriptors) {
  const int32_t height = full_shape_[2], width = full_shape_[3];
  const int32_t cell_rows = height / kSpCell, cell_cols = width / kSpCell;
  // The detector is recognised by its channel count, so the order in which the model lists its
  // outputs does not matter.
  const bool detector_first = first.c == channels_;
  const Map& det = detector_first ? first : second;
  const Map& desc = detector_first ? second : first;
  // The copies below fill tensors of fixed shapes.
  if (det.c != channels_ || det.h != cell_rows || det.w != cell_cols || desc.c != depth_ ||
      desc.h != cell_rows || desc.w != cell_cols) {
    OX_LOGE(
        "feature maps (%d, %d, %d) and (%d, %d, %d) do not fit (%d, %d, %d) and (%d, %d, %d)!\n",
        first.c, first.h, first.w, second.c, second.h, second.w, channels_, cell_rows, cell_cols,
        depth_, cell_rows, cell_cols);
    return -1;
  }
  if (alg_util_ == nullptr || heat_ == nullptr || detector_ == nullptr || transposed_ == nullptr ||
      softmax_ == nullptr) {
    OX_LOGE("AlgSUPERPOINT work tensors missing!\n");
    return -1;
  }
  QVOP_Matrix_Write(detector_);
  auto* det_data = static_cast<float*>(QVOP_Matrix_Ptr2(detector_, nullptr));
  if (det_data == nullptr) {
    OX_LOGE("AlgSUPERPOINT work tensors missing!\n");
    return -1;
  }
  // The shape check above guarantees that this size equals the tensor's element count, 65 x 30 x
  // 40 = 78000 floats for the default shape.
  std::memcpy(det_data, det.values.data(), det.values.size() * sizeof(float));

  // Softmax over each cell's scores, channel-last.
  const uint32_t to_last[4] = {0, 2, 3, 1};
  const uint32_t to_first[4] = {0, 3, 1, 2};
  void* detector_list[1] = {detector_};
  void* transposed_list[1] = {transposed_};
  void* softmax_list[1] = {softmax_};
  // The utility normalises along axis 3, so the channels are moved there first and back
  // afterwards. The result lands in detector_ again, replacing the raw scores; a failing step
  // skips the rest.
  if (QVIVS_ALG_Utils_TransPose(alg_util_, detector_list, 1, transposed_list, to_last) < 0 ||
      QVIVS_ALG_Utils_Approximate_SoftMax(alg_util_, transposed_list, 1, softmax_list, 3,
                                          QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF) < 0 ||
      QVIVS_ALG_Utils_TransPose(alg_util_, softmax_list, 1, detector_list, to_first) < 0) {
    OX_LOGE("AlgSUPERPOINT softmax failed!\n");
    return -1;
  }
  QVOP_Matrix_Read(detector_);
  QVOP_Matrix_Write(heat_);
  auto* heat = static_cast<float*>(QVOP_Matrix_Ptr2(heat_, nullptr));
  if (heat == nullptr) {
    OX_LOGE("AlgSUPERPOINT work tensors missing!\n");
    return -1;
  }
  // Depth to space: channel k of a cell is pixel (k / 8, k % 8) of it; the
  // no-point channel is dropped.
  const int32_t pixel_channels = std::min(channels_ - 1, kSpCell * kSpCell);
  const size_t plane = static_cast<size_t>(cell_rows) * cell_cols;
  // For cell row 2, cell column 3 and k = 10, the score goes to row 8 x 2 + 1 = 17 and column 8 x
  // 3 + 2 = 26.
  for (int32_t cy = 0; cy < cell_rows; ++cy)
    for (int32_t cx = 0; cx < cell_cols; ++cx)
      for (int32_t k = 0; k < pixel_channels; ++k)
        heat[static_cast<size_t>(kSpCell * cy + k / kSpCell) * width + kSpCell * cx + k % kSpCell] =
            det_data[plane * k + static_cast<size_t>(cy) * cell_cols + cx];

  // The strongest candidates, the weakest held at the heap's front.
  const size_t limit = static_cast<size_t>(candidate_limit());
  std::vector<SpCandidate> held;
  held.reserve(limit);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const float score = heat[static_cast<size_t>(y) * width + x];
      // Written as a negated comparison so that a NaN score is dropped too; it would break the
      // ordering used by the heap and the sort.
      if (!(score > kSpMinScore)) continue;
      const SpCandidate candidate{score, y * 65536 + x};
      if (held.size() < limit) {
        held.push_back(candidate);
        std::push_heap(held.begin(), held.end(), SpStronger);
      } else if (limit > 0 && score > held.front().score) {
        // Pixels are scanned in position order, so a newcomer with the front's score is always the
        // weaker of the two. Comparing scores alone therefore agrees with SpStronger.
        std::pop_heap(held.begin(), held.end(), SpStronger);
        held.back() = candidate;
        std::push_heap(held.begin(), held.end(), SpStronger);
      }
    }
  }
  std::sort(held.begin(), held.end(), SpStronger);

  std::fill(occupied_.begin(), occupied_.end(), 0);
  const size_t grid_width = static_cast<size_t>(width) + 2;
  // Walking from strongest to weakest lets each kept point suppress its eight neighbours. Pixel
  // (row, col) is stored at (row + 1, col + 1), so the 3 x 3 window starting at (row, col) is
  // centred on it. After (17, 26) is kept, (18, 27) is rejected but (17, 28) is not.
  for (const SpCandidate& c : held) {
    if (points->size() >= kSpMaxPoints) break;
    const int32_t row = c.position / 65536, col = c.position % 65536;
    bool taken = false;
    for (int32_t dy = 0; dy < 3 && !taken; ++dy)
      for (int32_t dx = 0; dx < 3 && !taken; ++dx)
        taken = occupied_[static_cast<size_t>(row + dy) * grid_width + col + dx] != 0;
    if (taken) continue;
    // Only kept points are marked. A rejected candidate leaves no mark and so cannot suppress
    // others.
    occupied_[static_cast<size_t>(row + 1) * grid_width + col + 1] = 1;
    points->push_back(Point{static_cast<float>(col), static_cast<float>(row), c.score});
  }

  // Descriptors are read only at the kept points: each is the bilinear
  // sample of the cell map that the full-size enlargement would hold there.
  const float* cells = desc.values.data();
  for (const Point& p : *points) {
    const SpTap row = SpTapOf(blend_, static_cast<int32_t>(p.y), cell_rows, height);
    const SpTap col = SpTapOf(blend_, static_cast<int32_t>(p.x), cell_cols, width);
    const size_t top = static_cast<size_t>(row.i0) * cell_cols;
    const size_t bottom = static_cast<size_t>(row.i1) * cell_cols;
    item_ak_heatmap_t descriptor;
    descriptor.dims[0] = 1;
    descriptor.dims[1] = depth_;
    descriptor.dims[2] = 9;
    // The buffer holds depth_ floats, and the array deleter is needed because shared_ptr<float>
    // would otherwise release it with plain delete.
    descriptor.data = std::shared_ptr<float>(new float[static_cast<size_t>(depth_)],
                                             std::default_delete<float[]>());
    float* values = descriptor.data.get();
    double sum = 0.0;
    for (int32_t d = 0; d < depth_; ++d) {
      const float* map = cells + plane * d;
      values[d] = SpSample(blend_, map[top + col.i0], map[top + col.i1], map[bottom + col.i0],
                           map[bottom + col.i1], row, col);
      sum += static_cast<double>(values[d]) * values[d];
    }
    const float norm = static_cast<float>(std::sqrt(sum));
    // An all-zero sample stays zero instead of being divided by zero. Values 3 and 4 have the norm
    // 5 and become 0.6 and 0.8.
    for (int32_t d = 0; d < depth_; ++d) values[d] = norm > 0.0f ? values[d] / norm : 0.0f;
    // Descriptors are appended in the order of the points, so entry i of the heat maps belongs to
    // point i.
    descriptors->push_back(std::move(descriptor));
  }
  return 0;
}
