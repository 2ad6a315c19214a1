/*
 * Runs a flow network that carries a feature memory per camera from one processed frame to the
 * next. Forward works on a copy of the batch: PrepareItem readies each camera's picture and
 * memory, then the base Forward drives PreProcess, the model and PostProcess. PreProcess copies
 * each camera's memory into the model input, and PostProcess passes each item to StoreEntry, which
 * saves the new memory and attaches the flow map. frame_count_ ties the calls together: it selects
 * the frames to run and marks the first run, so it must not advance before PostProcess has read
 * it.
 */
#include "algorithms/alg_flow_mem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "algorithms/alg_flow_common.h"
#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_imgpreproc.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgFLOWMEM);

namespace {

constexpr int32_t kFlowMemForwardBlobType = 0;
constexpr int32_t kFlowMemWrongType = -6;
constexpr uint32_t kFlowMemLastCount = 0xFFFFFFFEu;

// Zero is kept for "no Forward has ended", which StoreEntry tests, so the count wraps past it:
// 0xFFFFFFFD goes to 0xFFFFFFFE, and that goes to 1. A plain increment would reach 0 again and
// blank one flow map.
uint32_t FlowMemNextCount(uint32_t count) { return count == kFlowMemLastCount ? 1u : count + 1u; }

}  // namespace

AlgFLOWMEM::AlgFLOWMEM() {
  OX_LOG_ALWAYS("INPUT_IMAGE_TYPE:%d,IMAGE_CREATE_TYPE:%d\n", kFlowPictureColourSpace,
                kFlowNetworkPictureMemType);
}

// The maps and work matrices are plain handles owned by this object, so nothing frees them unless
// it is done here. The two work matrices stay null until PostProcess first needs them.
AlgFLOWMEM::~AlgFLOWMEM() {
  for (auto& entry : resized_pictures_) QVIVS_ImageDestroy(&entry.second);
  for (auto& entry : feature_memories_) QVOP_Matrix_Destroy(entry.second);
  if (resized_flow_ != nullptr) QVOP_Matrix_Destroy(resized_flow_);
  if (single_flow_ != nullptr) QVOP_Matrix_Destroy(single_flow_);
}

const qvivs_pic_img_t* AlgFLOWMEM::resized_picture(int32_t camera) const {
  auto found = resized_pictures_.find(camera);
  return found == resized_pictures_.end() ? nullptr : &found->second;
}

// The map keeps ownership of the returned handle. On null, PreProcess feeds zeros for that camera
// and StoreEntry skips the save.
qvop_matrix_t AlgFLOWMEM::feature_memory(int32_t camera) const {
  auto found = feature_memories_.find(camera);
  return found == feature_memories_.end() ? nullptr : found->second;
}

// The sizes must be set before a camera's first processed frame: PrepareItem creates its picture
// and memory once, at the sizes then in force, and does not recreate them.
int32_t AlgFLOWMEM::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "resize_height", &resize_height_);
  ReadParamInt(params, "resize_width", &resize_width_);
  ReadParamInt(params, "featmem_channel", &featmem_channel_);
  ReadParamInt(params, "featmem_height", &featmem_height_);
  ReadParamInt(params, "featmem_width", &featmem_width_);
  ReadParamInt(params, "frame_interval", &frame_interval_);
  ReadParamInt(params, "pre_resize_enable", &pre_resize_enable_);
  ReadParamInt(params, "save_memory_enable", &save_memory_enable_);
  // The interval divides the call count.
  if (frame_interval_ < 1) {
    OX_LOGW("[%s] frame_interval %d is below 1, 1 is used\n", "ReadParams", frame_interval_);
    frame_interval_ = 1;
  }
  return 0;
}

// Changes the item in place, so Forward passes entries of its own copy. An error returns at once,
// but pictures and memories already made for earlier items stay in the maps for the next call.
int32_t AlgFLOWMEM::PrepareItem(item_in_t& item, void* mem, void* alg_util) {
  const int32_t width = item.image.image_info.width;
  const int32_t height = item.image.image_info.height;
  const qvivs_image_rect_t region = item.rect;
  const int32_t camera = item.image.image_info.camera_id;
  if ((region.ul.x != 0 && region.ul.y != 0) || (region.lr.x != width && region.lr.y != height)) {
    roi_mode_ = 1;
  }
  if (pre_resize_enable_ != 0) {
    OX_LOGD("[%s] Resize image to expected size[h:%d,w:%d]\n", "Forward", resize_height_,
            resize_width_);
    // One picture per camera is created on first use and overwritten on later frames, which spares
    // an allocation per frame.
    auto found = resized_pictures_.find(camera);
    if (found == resized_pictures_.end()) {
      qvivs_pic_img_t picture;
      const int32_t ret = FlowCreatePicture(model != nullptr ? model->GetDeviceId() : 0,
                                            resize_width_, resize_height_, camera, &picture);
      if (ret != 0) return ret;
      found = resized_pictures_.emplace(camera, picture).first;
    }
    const int32_t ret =
        FlowResizeRegion(alg_util, mem, item.image, region, found->second, QVOP_SYNC_FLAG_AUTO);
    // Only negative codes are failures here; a positive result of the resize is accepted.
    if (ret < 0) {
      OX_LOGE("[%s] QVIVS_ALG_Utils_BilinearResize failed\n", "Forward");
      return ret;
    }
    // The rectangle must change together with the picture, because its old corners refer to the
    // original image. With the default sizes the new region covers the whole 512 x 512 picture.
    item.image = found->second;
    item.rect = FlowWholeRect(resize_width_, resize_height_);
  } else {
    OX_LOGD("[%s] The original image is sent to preproces without pre-resize.\n", "Forward");
  }
  if (feature_memories_.count(camera) == 0) {
    const int sizes[4] = {1, featmem_channel_, featmem_height_, featmem_width_};
    qvop_matrix_t memory = nullptr;
    int32_t ret =
        QVOP_Matrix_Create2(&memory, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    // The memory handle is optional. Each step runs only if the one before gave 0, so ret holds
    // the first failure.
    if (ret == 0 && mem != nullptr) ret = QVOP_Matrix_AddMemHandle(memory, mem);
    if (ret == 0) ret = QVOP_Matrix_Write(memory);
    void* data = ret == 0 ? QVOP_Matrix_Ptr2(memory, nullptr) : nullptr;
    // This also catches a null pointer after calls that all succeeded; ret is then 0, and -1 is
    // returned so that the caller still sees a failure. The matrix is not in the map yet, so it
    // has to be destroyed here.
    if (data == nullptr) {
      if (memory != nullptr) QVOP_Matrix_Destroy(memory);
      OX_LOGE("[%s] QVOP_Matrix_Create failed\n", "Forward");
      return ret != 0 ? ret : -1;
    }
    // A camera's first frame meets an empty memory.
    std::memset(
        data, 0,
        static_cast<size_t>(featmem_channel_) * featmem_height_ * featmem_width_ * sizeof(float));
    feature_memories_.emplace(camera, memory);
  }
  return 0;
}

int32_t AlgFLOWMEM::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  OX_LOGI("[%s] Forward Start\n", "Forward");
  if (!FlowFrameDue(frame_count_, frame_interval_)) {
    // Skipped frames must count too, or the next call would test the same count again and be
    // skipped as well.
    frame_count_ = FlowMemNextCount(frame_count_);
    OX_LOGI("[%s] Forward End\n", "Forward");
    return 0;
  }
  void* mem = FlowMemHandle(shared_resource);
  void* alg_util = FlowAlgUtil(shared_resource);
  // PrepareItem may replace image and rect, so the caller's batch is left untouched.
  std::vector<item_in_t> copy = batch;
  for (item_in_t& item : copy) {
    const int32_t ret = PrepareItem(item, mem, alg_util);
    if (ret != 0) return ret;
  }
  const int32_t ret = AlgBASE::Forward(copy, results);
  if (ret != 0) return ret;
  // Advanced only after the base Forward, since StoreEntry reads the count during PostProcess to
  // recognise the first run. A failed run leaves it unchanged, so the next call is judged as the
  // same frame.
  frame_count_ = FlowMemNextCount(frame_count_);
  OX_LOGI("[%s] Forward End\n", "Forward");
  return 0;
}

int32_t AlgFLOWMEM::PreProcess(std::vector<item_in_t>& batch) {
  AlgBASE::PreProcess(batch);
  qvop_matrix_t input = model != nullptr ? model->GetInput("feature") : nullptr;
  // A missing or unsuitable input reads as 0 x 0 x 0 and so fails the comparison with any non-zero
  // configured size.
  const bool usable = FlowIsFloatTensor(input);
  const int32_t c = usable ? QVOP_Matrix_Size(input, 1) : 0;
  const int32_t h = usable ? QVOP_Matrix_Size(input, 2) : 0;
  const int32_t w = usable ? QVOP_Matrix_Size(input, 3) : 0;
  if (c != featmem_channel_ || h != featmem_height_ || w != featmem_width_) {
    OX_LOGE(
        "Feat size mismatch,expected feat size is [c:%d,h:%d,w:%d],but got "
        "[c:%d,h:%d,w:%d]\n",
        c, h, w, featmem_channel_, featmem_height_, featmem_width_);
    return -2;
  }
  const int32_t rows = QVOP_Matrix_Size(input, 0);
  if (rows < 0 || items.size() > static_cast<size_t>(rows)) {
    OX_LOGE("feature input holds %d entries, the batch %zu\n", rows, items.size());
    return -2;
  }
  QVOP_Matrix_Write(input);
  auto* target = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(input, nullptr));
  if (target == nullptr) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  // Steps are byte distances and honour padding in the input, while the stored memory is read
  // densely. A tightly packed 256 x 32 x 32 float input has steps[3] = 4, steps[2] = 128 and
  // steps[1] = 4096.
  const int* steps = QVOP_Matrix_Steps(input);
  const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
  for (size_t i = 0; i < items.size(); ++i) {
    qvop_matrix_t memory = feature_memory(items[i].image.image_info.camera_id);
    const float* values = nullptr;
    if (memory != nullptr && QVOP_Matrix_Read(memory) == 0) {
      values = static_cast<const float*>(QVOP_Matrix_Ptr2(memory, nullptr));
    }
    uint8_t* entry = target + static_cast<int64_t>(steps[0]) * static_cast<int64_t>(i);
    for (int32_t k = 0; k < c; ++k)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Dense index: with 32 x 32 planes, k = 2, y = 1, x = 3 gives 2048 + 32 + 3 = 2083.
          // Without a readable memory zeros are written, so no values of an earlier batch remain
          // in the entry.
          const float v =
              values != nullptr ? values[plane * k + static_cast<size_t>(y) * w + x] : 0.0f;
          std::memcpy(entry + static_cast<int64_t>(steps[1]) * k +
                          static_cast<int64_t>(steps[2]) * y + static_cast<int64_t>(steps[3]) * x,
                      &v, sizeof(v));
        }
  }
  return 0;
}

// Saves the new camera memory first, on the first run as well, since the next frame needs it. The
// map is then copied into a buffer of its own, so callers may reuse theirs at once.
int32_t AlgFLOWMEM::StoreEntry(std::vector<item_alg_t>& results, size_t j, const uint8_t* features,
                               const int* feature_steps, const float* map, int32_t c, int32_t h,
                               int32_t w) {
  // If a camera occurs twice in a batch, the later item's memory is the one that stays, as
  // PostProcess goes through j in rising order.
  qvop_matrix_t memory = feature_memory(items[j].image.image_info.camera_id);
  if (memory != nullptr && QVOP_Matrix_Write(memory) == 0) {
    auto* values = static_cast<float*>(QVOP_Matrix_Ptr2(memory, nullptr));
    if (values != nullptr) {
      FlowCopyEntry(features, feature_steps, static_cast<int32_t>(j), featmem_channel_,
                    featmem_height_, featmem_width_, values);
    }
  }
  const size_t count = static_cast<size_t>(c) * static_cast<size_t>(h) * static_cast<size_t>(w);
  // At least one float is allocated even for an empty map, and the buffer starts zeroed, which is
  // what the first run delivers. The array deleter is needed because shared_ptr<float> would
  // otherwise use plain delete.
  std::shared_ptr<float> data(new float[count > 0 ? count : 1](), std::default_delete<float[]>());
  // No Forward has ended yet: there is no earlier frame to move from.
  if (frame_count_ != 0) std::memcpy(data.get(), map, count * sizeof(float));
  item_feat_t feat;
  feat.c = c;
  feat.h = h;
  feat.w = w;
  feat.data = data;
  results[j].oc_result->feats.push_back(feat);
  return 0;
}

int32_t AlgFLOWMEM::PostProcess(std::vector<item_alg_t>& results) {
  // Done before any check, so a failed call still leaves every entry with a non-null, empty
  // result; StoreEntry also relies on it.
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  // Without a model the stand-by type 65535 fails the type check below, and the call ends with -6.
  const ModelOutput flow =
      model != nullptr ? model->GetOutput("flowout") : ModelOutput{nullptr, 65535};
  const ModelOutput feat =
      model != nullptr ? model->GetOutput("featout") : ModelOutput{nullptr, 65535};
  for (const ModelOutput* output : {&flow, &feat}) {
    if (output->type != kFlowMemForwardBlobType) {
      OX_LOGE("output blob type %d is not NetResultForward!\n", output->type);
      return kFlowMemWrongType;
    }
  }
  if (!FlowIsFloatTensor(flow.matrix) || !FlowIsFloatTensor(feat.matrix)) {
    OX_LOGE("flowout and featout must be 4-D float tensors!\n");
    return -1;
  }
  QVOP_Matrix_Read(flow.matrix);
  QVOP_Matrix_Read(feat.matrix);
  const auto* features = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(feat.matrix, nullptr));
  if (features == nullptr) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  int32_t start = 0;
  size_t n = 0;
  if (FlowOutputRows(flow.matrix, results.size(), items.size(), &start, &n) != 0) return -1;
  const int* sizes = QVOP_Matrix_Sizes(flow.matrix);
  const int32_t N = sizes[0], C = sizes[1], H = sizes[2], W = sizes[3];
  const int* feature_steps = QVOP_Matrix_Steps(feat.matrix);
  // FlowCopyEntry writes featout rows into memories created at the configured size, so a different
  // shape must be refused before the first copy.
  if (QVOP_Matrix_Size(feat.matrix, 0) < static_cast<int>(n) ||
      QVOP_Matrix_Size(feat.matrix, 1) != featmem_channel_ ||
      QVOP_Matrix_Size(feat.matrix, 2) != featmem_height_ ||
      QVOP_Matrix_Size(feat.matrix, 3) != featmem_width_) {
    OX_LOGE("featout does not hold %zu memories of [c:%d,h:%d,w:%d]\n", n, featmem_channel_,
            featmem_height_, featmem_width_);
    return -1;
  }
  void* mem = FlowMemHandle(shared_resource);
  void* alg_util = FlowAlgUtil(shared_resource);
  std::vector<float> map;
  // This mode is tested first and so wins over the region mode. The maps keep the network's own H
  // x W and are neither resized nor scaled.
  if (save_memory_enable_ != 0) {
    OX_LOGD("[%s] Run with save memory mode!\n", "PostProcess");
    const auto* flows = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(flow.matrix, nullptr));
    if (flows == nullptr) {
      OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
      return -2;
    }
    map.resize(static_cast<size_t>(C) * H * W);
    for (size_t j = 0; j < n; ++j) {
      FlowCopyEntry(flows, QVOP_Matrix_Steps(flow.matrix), static_cast<int32_t>(j), C, H, W,
                    map.data());
      StoreEntry(results, j, features, feature_steps, map.data(), C, H, W);
    }
    return 0;
  }
  int32_t status = 0;
  if (roi_mode_ == 1) {
    OX_LOGD("[%s] Run with single roi image mode!\n", "PostProcess");
    // Regions may differ in size between items, so each flow entry is copied into a one-entry
    // matrix and resized alone.
    const int single_sizes[4] = {1, C, H, W};
    status = QVOP_Matrix_SmartCreate2(&single_flow_, 4, single_sizes, nullptr,
                                      QVOP_Matrix_Type(flow.matrix), nullptr, nullptr, 0);
    if (status == 0 && mem != nullptr) QVOP_Matrix_AddMemHandle(single_flow_, mem);
    const auto* flows = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(flow.matrix, nullptr));
    if (status != 0 || flows == nullptr) {
      OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
      return status != 0 ? status : -2;
    }
    for (size_t j = 0; j < n; ++j) {
      QVOP_Matrix_Write(single_flow_);
      auto* single = static_cast<float*>(QVOP_Matrix_Ptr2(single_flow_, nullptr));
      if (single == nullptr) {
        OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
        return -2;
      }
      FlowCopyEntry(flows, QVOP_Matrix_Steps(flow.matrix), static_cast<int32_t>(j), C, H, W,
                    single);
      const qvivs_image_rect_t& region = items[j].rect;
      OX_LOGD("[%s] The rect region of upper_left is [x:%d,y:%d],lower_right is [x:%d,y:%d].\n",
              "PostProcess", region.ul.x, region.ul.y, region.lr.x, region.lr.y);
      // Corners are inclusive: rows 10 to 109 make a height of 100.
      const int32_t h = region.lr.y - region.ul.y + 1;
      const int32_t w = region.lr.x - region.ul.x + 1;
      const int resized_sizes[4] = {1, C, h, w};
      float* resized = nullptr;
      status = FlowResizeMaps(alg_util, mem, single_flow_, resized_sizes, false, &resized_flow_,
                              &resized);
      if (status < 0) return status;
      // Flow values are distances on the network's grid and must grow with the map: a region 256
      // wide from W = 64 has the horizontal factor 4.
      FlowScalePlanes(resized, C, h, w, static_cast<float>(static_cast<double>(w) / W),
                      static_cast<float>(static_cast<double>(h) / H));
      StoreEntry(results, j, features, feature_steps, resized, C, h, w);
    }
    return status < 0 ? status : 0;
  }
  OX_LOGD("[%s] Run with whole image mode!\n", "PostProcess");
  // items[0] is read next, so an empty batch has to leave here.
  if (n == 0) return 0;
  // The first item's size is used for the whole batch, so this mode needs items whose regions are
  // equally large.
  const qvivs_image_rect_t& region = items[0].rect;
  const int32_t h = region.lr.y - region.ul.y + 1;
  const int32_t w = region.lr.x - region.ul.x + 1;
  QVOP_Matrix_SetActiveRange(flow.matrix, 0, start, N);
  const int resized_sizes[4] = {N, C, h, w};
  float* resized = nullptr;
  status =
      FlowResizeMaps(alg_util, mem, flow.matrix, resized_sizes, true, &resized_flow_, &resized);
  if (status < 0) return status;
  const size_t entry = static_cast<size_t>(C) * static_cast<size_t>(h) * static_cast<size_t>(w);
  for (size_t j = 0; j < n; ++j) {
    // Entries follow each other densely: with C = 2, h = 100 and w = 200, entry 3 starts at float
    // 120000.
    float* values = resized + entry * j;
    FlowScalePlanes(values, C, h, w, static_cast<float>(static_cast<double>(w) / W),
                    static_cast<float>(static_cast<double>(h) / H));
    StoreEntry(results, j, features, feature_steps, values, C, h, w);
  }
  // A unit's type counts as success.
  return status < 0 ? status : 0;
}
