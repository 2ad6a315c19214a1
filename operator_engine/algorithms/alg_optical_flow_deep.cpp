/*
 * Compares each camera's current picture with the last one it kept and turns the network's output
 * into one feature map per item. Forward drives it: PrepareItem brings each picture within the
 * size limit and makes the camera's stored picture, PreProcess feeds both inputs, and on due
 * frames the model runs, PostProcess builds the maps and the current regions become the stored
 * ones. The picture maps are keyed by camera id and live as long as the instance. PostProcess
 * relies on the items that PreProcess saved, so the two must run in that order.
 */
#include "algorithms/alg_optical_flow_deep.h"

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

REGISTER_OPERATOR_CLASS(AlgBASE, AlgOPTICALFLOWDEEP);

namespace {

constexpr int32_t kDeepForwardBlobType = 0;
constexpr int32_t kDeepWrongType = -6;
constexpr int32_t kDeepOverLimit = -17;
// When either size limit is below this, an oversized picture turns resizing on by itself; when
// both reach it, save_cache_enable decides.
constexpr int32_t kDeepLargeLimit = 720;

// A key read without any message: missing or mistyped keeps the value.
void DeepReadSilent(const rapidjson::Value& params, const char* key, int32_t* value) {
  // FindMember may only be called on an object, so any other value leaves early with the setting
  // untouched.
  if (!params.IsObject()) return;
  const auto found = params.FindMember(key);
  // IsInt rejects a number written with a fraction, so 8.0 keeps the old value while 8 is taken.
  if (found != params.MemberEnd() && found->value.IsInt()) *value = found->value.GetInt();
}

// Values below 1 act as 1: they divide.
void DeepAtLeastOne(const char* key, int32_t* value) {
  if (*value >= 1) return;
  OX_LOGW("[%s] %s %d is below 1, 1 is used\n", "ReadParams", key, *value);
  *value = 1;
}

}  // namespace

AlgOPTICALFLOWDEEP::AlgOPTICALFLOWDEEP() {
  OX_LOG_ALWAYS("INPUT_IMAGE_TYPE:%d,IMAGE_CREATE_TYPE:%d\n", kFlowPictureColourSpace,
                kFlowNetworkPictureMemType);
}

AlgOPTICALFLOWDEEP::~AlgOPTICALFLOWDEEP() {
  // The two maps own their pictures, so each is destroyed once here; the items merely refer to
  // them.
  for (auto& entry : resized_pictures_) QVIVS_ImageDestroy(&entry.second);
  for (auto& entry : previous_pictures_) QVIVS_ImageDestroy(&entry.second);
  if (resized_flow_ != nullptr) QVOP_Matrix_Destroy(resized_flow_);
}

const qvivs_pic_img_t* AlgOPTICALFLOWDEEP::previous_picture(int32_t camera) const {
  // A lookup with find adds nothing, whereas operator[] would insert an empty picture for an
  // unknown camera. The returned pointer stays valid while other cameras are added, because map
  // nodes do not move.
  auto found = previous_pictures_.find(camera);
  return found == previous_pictures_.end() ? nullptr : &found->second;
}

const qvivs_pic_img_t* AlgOPTICALFLOWDEEP::resized_picture(int32_t camera) const {
  auto found = resized_pictures_.find(camera);
  return found == resized_pictures_.end() ? nullptr : &found->second;
}

int32_t AlgOPTICALFLOWDEEP::ReadParams(const rapidjson::Value& params) {
  DeepReadSilent(params, "num_row", &num_row_);
  DeepReadSilent(params, "num_col", &num_col_);
  DeepReadSilent(params, "output_feat_width", &width_limit_);
  DeepReadSilent(params, "output_feat_height", &height_limit_);
  // The cache_limit keys are read after the output_feat keys into the same two fields, so a usable
  // cache_limit value wins: with output_feat_height 256 and cache_limit_height 512, the limit is
  // 512.
  ReadParamInt(params, "cache_limit_height", &height_limit_);
  ReadParamInt(params, "cache_limit_width", &width_limit_);
  ReadParamInt(params, "frame_interval", &frame_interval_);
  ReadParamInt(params, "save_memory_enable", &save_memory_enable_);
  ReadParamInt(params, "save_cache_enable", &save_cache_enable_);
  DeepAtLeastOne("num_row", &num_row_);
  DeepAtLeastOne("num_col", &num_col_);
  DeepAtLeastOne("frame_interval", &frame_interval_);
  return 0;
}

int32_t AlgOPTICALFLOWDEEP::CreatePicture(std::map<int32_t, qvivs_pic_img_t>* pictures,
                                          int32_t camera) {
  qvivs_pic_img_t picture;
  // Stored and resized pictures are both made at exactly the limit size, whatever the size of the
  // camera's picture. Without a model the device falls back to 0.
  const int32_t ret = FlowCreatePicture(model != nullptr ? model->GetDeviceId() : 0, width_limit_,
                                        height_limit_, camera, &picture);
  if (ret != 0) return ret;
  // emplace would not replace an existing entry and the new picture would then have no owner, so
  // callers first check that the camera has none. On a failed creation nothing is inserted.
  pictures->emplace(camera, picture);
  return 0;
}

int32_t AlgOPTICALFLOWDEEP::CopyPictureRegion(const qvivs_pic_img_t& source,
                                              const qvivs_image_rect_t& region,
                                              qvivs_pic_img_t* target) {
  // The same rectangle is used for source and target, so a region keeps its position in the stored
  // picture and can later be cut from both pictures with one rect. A negative return is a failure.
  target->image_info.camera_id = source.image_info.camera_id;
  return FlowCopyRegion(FlowAlgUtil(shared_resource), FlowMemHandle(shared_resource), source,
                        region, *target, region, QVOP_SYNC_FLAG_HOST_DATA);
}

// Changes the item it is given, so Forward passes its own copy of the batch. On success the item's
// picture is within the limits and the camera has an entry in previous_pictures_.
int32_t AlgOPTICALFLOWDEEP::PrepareItem(item_in_t& item) {
  const int32_t w = item.image.image_info.width;
  const int32_t h = item.image.image_info.height;
  const int32_t camera = item.image.image_info.camera_id;
  // A picture of exactly the limit passes unchanged. With the default limits of 512, a 1920 x 1080
  // picture enters this branch and, as 512 is below 720, is resized without any setting.
  if (w > width_limit_ || h > height_limit_) {
    if (width_limit_ < kDeepLargeLimit || height_limit_ < kDeepLargeLimit) {
      // The switch stays on for later calls too, since nothing here sets it back.
      save_cache_enable_ = 1;
    } else if (save_cache_enable_ == 0) {
      OX_LOGE(
          "[%s] Image size is exceed limit,image size expected is [h:%d,w:%d],but got "
          "[h:%d,w:%d]\n",
          "Forward", height_limit_, width_limit_, h, w);
      return kDeepOverLimit;
    }
    OX_LOGD("[%s] Resize image to expected size[h:%d,w:%d]\n", "Forward", height_limit_,
            width_limit_);
    if (resized_pictures_.count(camera) == 0) {
      const int32_t ret = CreatePicture(&resized_pictures_, camera);
      if (ret != 0) return ret;
    }
    const qvivs_pic_img_t& resized = resized_pictures_[camera];
    const int32_t ret =
        FlowResizeRegion(FlowAlgUtil(shared_resource), FlowMemHandle(shared_resource), item.image,
                         item.rect, resized, QVOP_SYNC_FLAG_HOST_DATA);
    if (ret < 0) {
      OX_LOGE("[%s] QVIVS_ALG_Utils_BilinearResize failed\n", "Forward");
      return ret;
    }
    // From here on the item means the resized picture: its region was stretched over the whole of
    // it, so the rect has to become the full limit-sized rectangle as well.
    item.image = resized;
    item.rect = FlowWholeRect(width_limit_, height_limit_);
  }
  auto previous = previous_pictures_.find(camera);
  if (previous != previous_pictures_.end()) {
    const qvivs_pic_img_info_t& info = previous->second.image_info;
    // Stored pictures keep the size they were created with. If the limits have changed since, the
    // stored picture no longer matches them and the item is refused.
    if (info.width != width_limit_ || info.height != height_limit_) {
      OX_LOGE("[%s] camera_id:%d, image size expected is [h:%d,w:%d],but got [h:%d,w:%d]!\n",
              "Forward", camera, height_limit_, width_limit_, info.height, info.width);
      return kDeepOverLimit;
    }
    return 0;
  }
  return CreatePicture(&previous_pictures_, camera);
}

int32_t AlgOPTICALFLOWDEEP::Forward(std::vector<item_in_t>& batch,
                                    std::vector<item_alg_t>& results) {
  OX_LOGI("[%s] Forward Start\n", "Forward");
  // Work goes on in a copy because PrepareItem may swap an item's picture and rect; the caller's
  // batch keeps its originals.
  std::vector<item_in_t> copy = batch;
  for (item_in_t& item : copy) {
    const int32_t ret = PrepareItem(item);
    if (ret != 0) return ret;
  }
  int32_t ret = PreProcess(copy);
  if (ret != 0) {
    OX_LOGE("alg preprocess failed!\n");
    return ret;
  }
  // The counter moves once per call, whatever the number of items or cameras. A frame that is not
  // due returns success with the results untouched and keeps the stored pictures, so with an
  // interval of 5 the compared pictures lie five frames apart.
  if (!FlowFrameDue(frame_count_, frame_interval_)) {
    ++frame_count_;
    OX_LOGI("[%s] Forward End\n", "Forward");
    return 0;
  }
  ret = model != nullptr ? model->Run() : -1;
  // Leaving on an error does not advance frame_count_, so the next call is judged with the same
  // count; at count 0 it fills the stored pictures again.
  if (ret != 0) {
    OX_LOGE("model run failed!\n");
    return ret;
  }
  ret = PostProcess(results);
  if (ret != 0) {
    OX_LOGE("alg postprocess failed!\n");
    return ret;
  }
  // The stored picture is replaced only after the run, because it served as the network's first
  // input. A failed copy is logged and the call still succeeds, as the results are already
  // complete.
  for (const item_in_t& item : copy) {
    auto previous = previous_pictures_.find(item.image.image_info.camera_id);
    if (previous == previous_pictures_.end() ||
        CopyPictureRegion(item.image, item.rect, &previous->second) < 0) {
      OX_LOGE("[%s] copy the region into the previous picture failed\n", "Forward");
    }
  }
  ++frame_count_;
  OX_LOGI("[%s] Forward End\n", "Forward");
  return 0;
}

int32_t AlgOPTICALFLOWDEEP::PreProcess(std::vector<item_in_t>& batch) {
  const std::vector<std::string> names =
      model != nullptr ? model->GetInputNames() : std::vector<std::string>();
  // Kept for PostProcess, which takes the region size from the first item.
  items = batch;
  // The previous pictures go to the first input, the current to the second.
  if (names.size() < 2) {
    OX_LOGE("[%s] input num %d < 2!\n", "PreProcess", static_cast<int32_t>(names.size()));
    return -1;
  }
  // At count 0 there is no earlier picture yet, so the current region is copied into the stored
  // one and the first comparison sees the same content on both sides.
  if (frame_count_ == 0) {
    for (const item_in_t& item : items) {
      auto previous = previous_pictures_.find(item.image.image_info.camera_id);
      if (previous == previous_pictures_.end() ||
          CopyPictureRegion(item.image, item.rect, &previous->second) < 0) {
        OX_LOGE("[%s] copy the region into the previous picture failed\n", "PreProcess");
        return -1;
      }
    }
  }
  const bool due = FlowFrameDue(frame_count_, frame_interval_);
  std::vector<alg_input_region_t> previous(items.size());
  std::vector<alg_input_region_t> current(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const item_in_t& item = items[i];
    current[i].image = item.image;
    current[i].rect = item.rect;
    // Both inputs start out equal, and on a due frame only the image is exchanged, so the same
    // rect is cut from the old and the new picture.
    previous[i] = current[i];
    auto stored = previous_pictures_.find(item.image.image_info.camera_id);
    if (due && stored != previous_pictures_.end()) previous[i].image = stored->second;
  }
  // A missing model gives an empty name list and has already left with -1 above, so the pointer
  // can be used here.
  int32_t ret = model->SetInputImage("preproc1", names[0], previous);
  if (ret == 0) ret = model->SetInputImage("preproc2", names[1], current);
  return ret;
}

int32_t AlgOPTICALFLOWDEEP::PostProcess(std::vector<item_alg_t>& results) {
  // Each entry gets a fresh, empty result before any check, so after a failure oc_result is still
  // non-null and simply holds no maps.
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  if (names.size() != 1) {
    OX_LOGE("output num %d != 1!\n", static_cast<int32_t>(names.size()));
    return -1;
  }
  const ModelOutput output = model->GetOutput(names.front());
  if (output.type != kDeepForwardBlobType) {
    OX_LOGE("output blob type %d is not NetResultForward!\n", output.type);
    return kDeepWrongType;
  }
  if (!FlowIsFloatTensor(output.matrix)) {
    OX_LOGE("output is not a 4-D float tensor!\n");
    return -1;
  }
  int32_t start = 0;
  size_t n = 0;
  if (FlowOutputRows(output.matrix, results.size(), results.size(), &start, &n) != 0) return -1;
  const int* sizes = QVOP_Matrix_Sizes(output.matrix);
  const int32_t N = sizes[0], C = sizes[1], H = sizes[2], W = sizes[3];
  const uint8_t* maps = nullptr;
  const int* steps = nullptr;
  int32_t c = C, h = H, w = W;
  int32_t status = 0;
  // In this mode the map keeps the network's own C x H x W size and values; the resize and the
  // scaling below are skipped.
  if (save_memory_enable_ != 0) {
    OX_LOGD("[%s] Run with save memory mode!\n", "PostProcess");
    QVOP_Matrix_Read(output.matrix);
    maps = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
    if (maps == nullptr) {
      OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
      return -2;
    }
    steps = QVOP_Matrix_Steps(output.matrix);
  } else {
    if (items.empty()) return 0;
    QVOP_Matrix_SetActiveRange(output.matrix, 0, start, N);
    const qvivs_image_rect_t& region = items[0].rect;
    // The corners are inclusive, hence the + 1: rows 0 to 479 give 480, and with num_row 8 the map
    // is 60 high. The first item's region sets the size for the whole batch.
    h = (region.lr.y - region.ul.y + 1) / num_row_;
    w = (region.lr.x - region.ul.x + 1) / num_col_;
    // No cell fits the region: there is no map to resize to.
    if (h < 1 || w < 1) {
      OX_LOGE("[%s] region [h:%d,w:%d] holds no cell of [%d x %d]\n", "PostProcess",
              region.lr.y - region.ul.y + 1, region.lr.x - region.ul.x + 1, num_row_, num_col_);
      return -1;
    }
    const int resized_sizes[4] = {N, C, h, w};
    float* resized = nullptr;
    // resized_flow_ is passed by address and kept between calls as a work matrix; the destructor
    // frees it.
    status = FlowResizeMaps(FlowAlgUtil(shared_resource), FlowMemHandle(shared_resource),
                            output.matrix, resized_sizes, true, &resized_flow_, &resized);
    if (status < 0) return status;
    const size_t entry = static_cast<size_t>(C) * h * w;
    // The division is done in double and rounded to float once. A region 512 wide with num_col 8
    // gives w = 64, and for W = 128 the factor is 64 / 8 / 128 = 0.0625.
    const float scale_x = static_cast<float>(static_cast<double>(w) / num_col_ / W);
    const float scale_y = static_cast<float>(static_cast<double>(h) / num_row_ / H);
    for (size_t j = 0; j < n; ++j) {
      // Maps follow each other without gaps: with C = 2 and 64 x 64 cells an entry is 8192 floats,
      // so the second one starts at float 8192.
      FlowScalePlanes(resized + entry * j, C, h, w, scale_x, scale_y);
    }
    maps = reinterpret_cast<const uint8_t*>(resized);
    steps = QVOP_Matrix_Steps(resized_flow_);
  }
  const size_t count = static_cast<size_t>(c) * h * w;
  for (size_t j = 0; j < n; ++j) {
    // The array deleter is needed because shared_ptr<float> would otherwise call plain delete.
    // Each map has its own memory, so it outlives the work matrix that the next call reuses.
    std::shared_ptr<float> data(new float[count > 0 ? count : 1](), std::default_delete<float[]>());
    FlowCopyEntry(maps, steps, static_cast<int32_t>(j), c, h, w, data.get());
    item_feat_t feat;
    feat.c = c;
    feat.h = h;
    feat.w = w;
    feat.data = data;
    results[j].oc_result->feats.push_back(feat);
  }
  // A unit's type counts as success.
  return status < 0 ? status : 0;
}
