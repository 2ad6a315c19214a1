/*
 * Sends one picture or a clip of cached frames, with a text prompt, to a multi-modal model and
 * returns its texts. ReadParams sets the mode; Forward then calls PreProcess, which builds a
 * message of pixels and text and gives it to the model. Mode 0 sends the item's region at once,
 * while mode 1 copies sampled frames into a ring of reused records and sends them once the ring is
 * full. Forward decides whether the model runs: directly, or only after a trigger and half a clip
 * of sampled frames. PostProcess stores the texts in the first entry.
 */
#include "algorithms/alg_qwen2vl.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk_osa_system.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgQWEN2VL);

namespace {

constexpr int32_t kPatchFactor = 28;
constexpr int64_t kMinPixels = 3136;
constexpr int64_t kMaxPixels = 8388608;
constexpr int32_t kMaxAspectRatio = 200;
constexpr int32_t kPatchSide = 14;
constexpr int32_t kPixelWord8 = 4;
// A net_maxlen up to this value means that the region's longer side is not scaled.
constexpr int32_t kNetMaxlenFloor = 28;
constexpr int32_t kNoModel = -6;
constexpr int32_t kUnknownMode = -7;
constexpr int32_t kInputRefused = -2;
constexpr int kPictureFlags = QVOP_SYNC_FLAG_AUTO;

// The member `key` of an object, or null (a value that is no object has
// none).
const rapidjson::Value* FindKey(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return nullptr;
  const auto found = params.FindMember(key);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

// A real-number literal within the 32-bit float range (2 is no float).
bool IsFloatValue(const rapidjson::Value& value) {
  return value.IsDouble() && std::fabs(value.GetDouble()) <= static_cast<double>(FLT_MAX);
}

// Images, matrices and pictures made for one call, released on every path.
struct ImageHandle {
  qvop_image_t image = nullptr;
  ~ImageHandle() {
    if (image != nullptr) QVOP_Image_Destroy(image);
  }
};
struct MatrixHandle {
  qvop_matrix_t matrix = nullptr;
  ~MatrixHandle() {
    if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
  }
};
struct TemporaryPicture {
  qvivs_pic_img_t picture = {};
  // Set only after the creation succeeded, so a picture that was never made is not destroyed.
  bool made = false;
  ~TemporaryPicture() {
    if (made) QVIVS_ImageDestroy(&picture);
  }
};

// The pixel buffer's length as the content record carries it; -1 when it
// does not fit the record's 32-bit word.
int64_t PixelBytes(int64_t frames, int32_t width, int32_t height) {
  // The 64-bit `frames` comes first, so the whole product is formed in 64 bits. At the largest
  // fitted area, 8388608 pixels or 25165824 bytes a frame, 85 frames fit into the word and 86 do
  // not.
  const int64_t bytes = frames * width * height * 3;
  return bytes > INT32_MAX ? -1 : bytes;
}

// A planar-RGB image of width x height over `first` (3 planes back to
// back), or the failing call's code after its Error line. The matrix is
// re-pointed in place when `matrix` already exists.
int32_t PointPlanarMatrix(const char* function, qvop_matrix_t* matrix, int32_t width,
                          int32_t height, uint8_t* first) {
  const int sizes[3] = {3, height, width};
  const int ret = QVOP_Matrix_SmartCreate2(matrix, 3, sizes, nullptr, QVOP_MATRIX_8U, first,
                                           nullptr, QVOP_SYNC_FLAG_HOST_DATA);
  if (ret != 0) OX_LOGE("[%s] QVOP_Matrix_SmartCreate2 Error!\n", function);
  return ret;
}

void FillPixelContent(mm_chat_content_t* content, const char* type, const uint8_t* data,
                      int32_t size, int32_t frames, int32_t width, int32_t height) {
  // Fields not set below stay zero. The record keeps the address of the pixels, so their buffer
  // has to outlive every use of the message.
  std::memset(content, 0, sizeof(*content));
  content->type = type;
  content->data = data;
  content->size = size;
  content->frames = frames;
  // The grid counts patches of 14 pixels: 448 x 336 gives 32 across and 24 down. Sizes fitted by
  // SmartResize are multiples of 28, so they divide without a rest.
  content->grid_height = height / kPatchSide;
  content->grid_width = width / kPatchSide;
  content->word8 = kPixelWord8;
}

// The frame ratio of the sampling, cut toward zero and kept within int32
// (a tiny rate would leave the range).
int32_t SamplingDivisor(int32_t source_frame_rate, float catch_frqence) {
  const float ratio = static_cast<float>(source_frame_rate) / catch_frqence;
  // Written as a negated comparison so that NaN, for which every ordering test is false, takes
  // this branch too.
  if (!(ratio > -2147483520.0f)) return std::isnan(ratio) ? 0 : INT32_MIN;
  if (!(ratio < 2147483520.0f)) return INT32_MAX;
  // 25 frames a second at a catch_frqence of 2.0 give 12.5, cut to 12.
  return static_cast<int32_t>(ratio);
}

// side x longest / other in 32-bit float, cut to an integer; never above
// `longest` (float rounding could otherwise leave the int32 range).
int32_t ScaledSide(int32_t side, int32_t longest, int32_t other) {
  // A side of 1080 next to one of 1920 becomes 1080 * 448 / 1920 = 252 when the longer one is set
  // to 448. The caller passes the longer side as `other` and has checked that it is above zero.
  const float scaled =
      static_cast<float>(side) * static_cast<float>(longest) / static_cast<float>(other);
  return static_cast<int32_t>(std::min<double>(scaled, longest));
}

}  // namespace

// The records get their full number here and must not be resized afterwards, because catchQueue
// holds pointers to the elements of this vector.
AlgQWEN2VL::AlgQWEN2VL() : cache_records(static_cast<size_t>(kCatchNum)) {
  std::memset(cache_records.data(), 0, cache_records.size() * sizeof(qvivs_pic_img_t));
}

AlgQWEN2VL::~AlgQWEN2VL() {
  // The two reused images go before the cache records, since they may have been made from them.
  if (source_image != nullptr) QVOP_Image_Destroy(source_image);
  if (cache_image != nullptr) QVOP_Image_Destroy(cache_image);
  DestroyCacheRecords();
}

void* AlgQWEN2VL::AlgUtilHandle() const {
  return shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
}

// Mode and prompt are required. A missing resized_width or resized_height becomes 0, while a
// missing net_maxlen or catch_frqence keeps its former value. A refusal returns at once, so keys
// read before it have already changed their members.
int32_t AlgQWEN2VL::ReadParams(const rapidjson::Value& params) {
  const char* fn = "ReadParams";
  const rapidjson::Value* value = FindKey(params, "mode");
  if (value == nullptr) {
    OX_LOGE("[%s] Please set mode!\n", fn);
    return kInputRefused;
  }
  if (!value->IsInt()) {
    OX_LOGE("[%s] Invalid mode!\n", fn);
    return kInputRefused;
  }
  // Any integer is taken here; PreProcess answers a mode other than 0 or 1 with -7.
  mode = value->GetInt();

  value = FindKey(params, "resized_width");
  if (value != nullptr && !value->IsInt()) {
    OX_LOGE("[%s] Invalid width!\n", fn);
    return kInputRefused;
  }
  resized_width = value != nullptr ? value->GetInt() : 0;

  value = FindKey(params, "resized_height");
  if (value != nullptr && !value->IsInt()) {
    OX_LOGE("[%s] Invalid height!\n", fn);
    return kInputRefused;
  }
  resized_height = value != nullptr ? value->GetInt() : 0;

  value = FindKey(params, "prompt");
  if (value == nullptr) {
    OX_LOGE("[%s] Please set prompt!\n", fn);
    return kInputRefused;
  }
  if (!value->IsString()) {
    OX_LOGE("[%s] Invalid prompt!\n", fn);
    return kInputRefused;
  }
  prompt.assign(value->GetString(), value->GetStringLength());
  OX_LOGI("[%s] Prompt: %s\n", fn, prompt.c_str());

  value = FindKey(params, "net_maxlen");
  if (value != nullptr && !value->IsInt()) {
    // Unlike the other keys, a net_maxlen of the wrong type is only logged, and the former value
    // stays.
    OX_LOGE("[%s] Invalid net_maxlen!\n", fn);
  } else if (value != nullptr) {
    net_maxlen = value->GetInt();
    // The value is kept all the same: like anything up to kNetMaxlenFloor, it leaves the region
    // unscaled.
    if (net_maxlen < 1) OX_LOGI("[%s] Invalid net_maxlen, it must be larger than 0!\n", fn);
    OX_LOGI("[%s] net_maxlen: %d n", fn, net_maxlen);
  }

  value = FindKey(params, "catch_frqence");
  if (value != nullptr && !IsFloatValue(*value)) {
    OX_LOGE("[%s] Invalid catch_frqence!\n", fn);
    return kInputRefused;
  }
  if (value != nullptr) catch_frqence = static_cast<float>(value->GetDouble());
  return 0;
}

int32_t AlgQWEN2VL::Control(int32_t, const void*) { return 0; }

// Fits a size to multiples of 28 while holding its area between kMinPixels and kMaxPixels. The
// inputs are taken by value, so a caller may pass the same variables for input and output. A
// refused size returns -1 and leaves the outputs untouched.
int32_t AlgQWEN2VL::SmartResize(int32_t width, int32_t height, int32_t* fitted_width,
                                int32_t* fitted_height) {
  if (std::min(width, height) < kPatchFactor) {
    OX_LOGI("height:{%d} or width:{%d} must be larger than factor:{%d}\n", height, width,
            kPatchFactor);
    return -1;
  }
  // Both sides are at least 28 here, so neither division meets a zero.
  if (height / width > kMaxAspectRatio || width / height > kMaxAspectRatio) {
    OX_LOGI("absolute aspect ratio must be smaller than 200, now: h(%d), w(%d)\n", height, width);
    return -1;
  }
  // Rounded down to whole factors: 1920 x 1080 becomes 1904 x 1064. The limits are tested on this
  // rounded area, while the scales below start from the original one.
  int64_t h = static_cast<int64_t>(height / kPatchFactor) * kPatchFactor;
  int64_t w = static_cast<int64_t>(width / kPatchFactor) * kPatchFactor;
  const int64_t area = static_cast<int64_t>(width) * height;
  if (h * w > kMaxPixels) {
    OX_LOGI("overflow max_pixels: %d\n", static_cast<int32_t>(kMaxPixels));
    // Both sides shrink by the root of the area ratio and are rounded down. 4096 x 3072 is 1.5
    // times the limit, so beta is about 1.2247 and the result is 3332 x 2492.
    const float beta = std::sqrt(static_cast<float>(area) / static_cast<float>(kMaxPixels));
    h = static_cast<int64_t>(std::floor(static_cast<float>(height) / beta / kPatchFactor)) *
        kPatchFactor;
    w = static_cast<int64_t>(std::floor(static_cast<float>(width) / beta / kPatchFactor)) *
        kPatchFactor;
  } else if (h * w < kMinPixels) {
    OX_LOGI("overflow min_pixels: %d\n", static_cast<int32_t>(kMinPixels));
    // Here both sides are rounded up, so that the area does not fall below the minimum again: 50 x
    // 30 has a beta of about 1.446 and becomes 84 x 56.
    const double beta = std::sqrt(static_cast<double>(kMinPixels) / static_cast<double>(area));
    h = static_cast<int64_t>(std::ceil(height * beta / kPatchFactor)) * kPatchFactor;
    w = static_cast<int64_t>(std::ceil(width * beta / kPatchFactor)) * kPatchFactor;
  }
  OX_LOGI("origin:%dx%d, resized:%dx%d\n", width, height, static_cast<int32_t>(w),
          static_cast<int32_t>(h));
  *fitted_width = static_cast<int32_t>(w);
  *fitted_height = static_cast<int32_t>(h);
  return 0;
}

int32_t AlgQWEN2VL::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  if (batch.empty()) {
    OX_LOGE("Input is empty!\n");
    return kInputRefused;
  }
  if (batch.size() > 1) {
    OX_LOGE("Only support one input!\n");
    return kInputRefused;
  }
  const item_in_t& item = batch.front();
  // An fps of 2500 becomes a rate of 25. It has to be set before PreProcess, because CacheImgs
  // derives its sampling divisor from it.
  source_frame_rate = item.frame.fps / 100;
  int32_t ret = PreProcess(batch);
  if (ret != 0) {
    OX_LOGE("alg preprocess failed!\n");
    return ret;
  }
  // The first four bytes of the frame info choose the path: zero runs the model directly, any
  // other value waits for a trigger.
  int32_t video_frame = 0;
  std::memcpy(&video_frame, item.frame_info.bytes, sizeof(video_frame));
  // Taken after PreProcess, so a frame cached by this very call counts.
  const bool queue_full = catchQueue.size() == static_cast<size_t>(catch_num);
  if (video_frame == 0) {
    // A clip that is still filling is no error: the answer is 0, without a model run and without a
    // result.
    if (mode == 1 && !queue_full) return 0;
    return RunModel(results);
  }
  const int32_t* trigger_found = item.custom_data.Get<int32_t>();
  const int32_t trigger_word = trigger_found != nullptr ? *trigger_found : 0;
  // A trigger is accepted only while armed; later ones are ignored until the clip of the first has
  // been run.
  if (armed != 0 && trigger_word != 0) {
    trigger = trigger_word;
    armed = 0;
  }
  // frame_counter is 1 only when this call's frame was due for the cache; a skipped frame leaves
  // it at 2 or more. So `step` counts sampled frames, not calls.
  if (!queue_full || trigger == 0 || frame_counter != 1) return 0;
  ++step;
  // With a catch_num of 8 the run comes at the fourth sampled frame counted from the trigger,
  // which places the trigger near the middle of the clip.
  if (step != catch_num / 2) return 0;
  ret = RunModel(results);
  // Re-armed after a failure as well: a step left past catch_num / 2 would
  // never meet it again, and the object would not run a clip any more.
  armed = 1;
  trigger = 0;
  step = 0;
  return ret;
}

int32_t AlgQWEN2VL::RunModel(std::vector<item_alg_t>& results) {
  int32_t ret = model != nullptr ? model->Run() : kNoModel;
  if (ret != 0) {
    OX_LOGE("model run failed!\n");
    return ret;
  }
  // Reached only after a successful run, so a failed one leaves `results` as they were.
  ret = PostProcess(results);
  if (ret != 0) OX_LOGE("alg postprocess failed!\n");
  return ret;
}

int32_t AlgQWEN2VL::PreProcess(std::vector<item_in_t>& batch) {
  if (batch.empty()) {
    OX_LOGE("Input is empty!\n");
    return kInputRefused;
  }
  // Slot 0 is filled with the pixels by the image or video step; slot 1 holds the prompt. These
  // records and the pixel buffer are locals, so the message can be used only until this method
  // returns.
  mm_chat_content_t contents[2];
  std::memset(contents, 0, sizeof(contents));
  contents[1].type = "text";
  contents[1].data = prompt.c_str();
  ruzaRUZ_MultiModal_ChatHistory message{"user", contents, 2, 0};
  std::vector<uint8_t> pixels;
  int32_t ret = 0;
  if (mode == 0) {
    ret = ImagePreProcess(batch.front(), &pixels, &message);
    if (ret != 0) OX_LOGE("[%s] ImagePreProcess failed with error code: %d\n", "PreProcess", ret);
  } else if (mode == 1) {
    ret = VideoPreProcess(batch, &pixels, &message);
    if (ret != 0) OX_LOGE("[%s] VideoPreProcess failed with error code: %d\n", "PreProcess", ret);
  } else {
    OX_LOGE("[%s] Unknown mode: %d\n", "PreProcess", mode);
    ret = kUnknownMode;
  }
  return ret;
}

// Works in two stages. Unless the whole picture can be used as it is, the region is first cropped
// and scaled into a temporary picture. That picture, or the original, is then fitted by
// SmartResize, converted to planar RGB and attached to the message.
int32_t AlgQWEN2VL::ImagePreProcess(const item_in_t& item, std::vector<uint8_t>* pixels,
                                    ruzaRUZ_MultiModal_ChatHistory* message) {
  const char* fn = "ImagePreProcess";
  void* alg_util = AlgUtilHandle();
  const qvivs_pic_img_t& picture = item.image;
  const qvivs_pic_img_info_t& info = picture.image_info;
  const qvivs_image_rect_t& rect = item.rect;
  // The lower right corner belongs to the region, hence the - 1: a 1920 x 1080 picture is whole
  // with corners (0, 0) and (1919, 1079).
  const bool whole = net_maxlen <= kNetMaxlenFloor && rect.ul.x == 0 && rect.ul.y == 0 &&
                     rect.lr.x == info.width - 1 && rect.lr.y == info.height - 1;
  // Declared before `from` and therefore destroyed after it, so the image made from this picture
  // goes first.
  TemporaryPicture scaled;
  ImageHandle from;
  if (!whole) {
    // Even sizes: the 4:2:0 pictures take no odd crop.
    int32_t width = rect.lr.x - rect.ul.x + 1;
    int32_t height = rect.lr.y - rect.ul.y + 1;
    // Drops the last column of an odd width: 641 becomes 640. A region one pixel wide ends up with
    // width 0.
    width -= width & 1;
    height -= height & 1;
    int32_t new_width = width;
    int32_t new_height = height;
    if (net_maxlen > kNetMaxlenFloor && width > 0 && height > 0) {
      // The longer side becomes net_maxlen and the other follows the ratio: 1920 x 1080 with
      // net_maxlen 448 gives 448 x 252. An odd result is raised by one to stay even.
      if (height < width) {
        new_width = net_maxlen;
        new_height = ScaledSide(height, net_maxlen, width);
        new_height += new_height & 1;
      } else {
        new_height = net_maxlen;
        new_width = ScaledSide(width, net_maxlen, height);
        new_width += new_width & 1;
      }
    }
    int32_t ret =
        QVIVS_ImageCreateEmpty(&scaled.picture, new_width, new_height, info.color_space, 0);
    if (ret != 0) {
      OX_LOGE("[%s] QVIVS_ImageCreateEmpty Error!\n", fn);
      return ret;
    }
    scaled.made = true;
    ImageHandle to;
    ret = QVOP_Image_Create_FromQVivsPicImg(&from.image, &picture, kPictureFlags);
    if (ret == 0)
      ret = QVOP_Image_Create_FromQVivsPicImg(&to.image, &scaled.picture, kPictureFlags);
    if (ret != 0) {
      OX_LOGE("[%s] QVOP_Image_Create_FromQVivsPicImg Error!\n", fn);
      return ret;
    }
    // The corners are inclusive again, and the evened size is used, so an odd region loses its
    // last column or row here.
    const qvivs_rect_t region{{rect.ul.x, rect.ul.y},
                              {rect.ul.x + width - 1, rect.ul.y + height - 1}};
    ret = QVOP_Image_SetROI(from.image, &region);
    if (ret != 0) {
      OX_LOGE("[%s] QVOP_Image_SetROI Error!\n", fn);
      return ret;
    }
    void* sources[1] = {from.image};
    void* targets[1] = {to.image};
    ret = QVIVS_ALG_Utils_BilinearResize(alg_util, sources, 1, targets, 1, 1);
    if (ret != 0) {
      OX_LOGE("[%s] QVIVS_ALG_Utils_BilinearResize Error!\n", fn);
      return ret;
    }
    QVOP_Image_Destroy(from.image);
    // The handle is filled anew further down. Were the old pointer kept, a return before that
    // point would release the image a second time.
    from.image = nullptr;
  }
  const qvivs_pic_img_t& source = whole ? picture : scaled.picture;
  int32_t width = source.image_info.width;
  int32_t height = source.image_info.height;
  SmartResize(width, height, &width, &height);
  // 0 stands for an empty size and -1 for one that does not fit the 32-bit word; both are refused
  // by the next test.
  const int64_t bytes = width > 0 && height > 0 ? PixelBytes(1, width, height) : 0;
  if (bytes <= 0) {
    OX_LOGE("[%s] Failed to read image, size: %d\n", fn,
            static_cast<int32_t>(static_cast<int64_t>(width) * height * 3));
    return kNoModel;
  }
  // The buffer belongs to PreProcess, so it outlives the matrix and image made over it here and is
  // still there when the message is handed to the model.
  pixels->assign(static_cast<size_t>(bytes), 0);
  MatrixHandle planes;
  int32_t ret = PointPlanarMatrix(fn, &planes.matrix, width, height, pixels->data());
  if (ret != 0) return ret;
  ImageHandle rgb;
  ret = QVOP_Image_Create(&rgb.image, width, height, QVOP_IVS_COLORSPACE_RGBP, QVOP_MATRIX_8U,
                          &planes.matrix, 1, 0);
  if (ret != 0) {
    OX_LOGE("[%s] QVOP_Image_Create Error!\n", fn);
    return ret;
  }
  ret = QVOP_Image_Create_FromQVivsPicImg(&from.image, &source, kPictureFlags);
  if (ret != 0) {
    OX_LOGE("[%s] QVOP_Image_Create_FromQVivsPicImg Error!\n", fn);
    return ret;
  }
  QVIVS_ALG_Utils_SetAccUnit(alg_util, "ResizeWithCS", "C");
  void* sources[1] = {from.image};
  void* targets[1] = {rgb.image};
  // This call takes the targets before the sources, the other way round from
  // QVIVS_ALG_Utils_BilinearResize above.
  ret = QVIVS_ALG_Utils_ResizeWithCS(alg_util, targets, sources, 1, nullptr, nullptr);
  if (ret != 0) {
    OX_LOGE("[%s] QVIVS_ALG_Utils_ResizeWithCS Error!\n", fn);
    return ret;
  }
  auto* contents = static_cast<mm_chat_content_t*>(message->contents);
  FillPixelContent(&contents[0], "image", pixels->data(), static_cast<int32_t>(bytes), 1, width,
                   height);
  if (model == nullptr) {
    OX_LOGE("[%s] Model is not initialized!\n", fn);
    return kNoModel;
  }
  ret = model->SetMultiModalChatHistory(1, *message);
  if (ret != 0) OX_LOGE("[%s] SetMultiModalChatHistory failed: %d\n", fn, ret);
  return ret;
}

int32_t AlgQWEN2VL::CreateCachePicture(qvivs_pic_img_t* record, int32_t width, int32_t height,
                                       int32_t color_space) {
  return QVIVS_ImageCreateEmpty(record, width, height, color_space, 0);
}

// Makes all records or none, each with the size and colour space of the frame given here. After a
// failure the ones already made are destroyed and the whole list is zeroed, so that a later
// attempt starts afresh.
int32_t AlgQWEN2VL::CreateCacheRecords(const qvivs_pic_img_t& picture) {
  const qvivs_pic_img_info_t& info = picture.image_info;
  for (size_t i = 0; i < cache_records.size(); ++i) {
    const int32_t ret =
        CreateCachePicture(&cache_records[i], info.width, info.height, info.color_space);
    if (ret != 0) {
      OX_LOGE("[%s] QVIVS_ImageCreateEmpty Error!\n", "CacheImgs");
      for (size_t k = 0; k < i; ++k) QVIVS_ImageDestroy(&cache_records[k]);
      std::memset(cache_records.data(), 0, cache_records.size() * sizeof(qvivs_pic_img_t));
      return ret;
    }
  }
  records_made_ = true;
  return 0;
}

// catchQueue may still point to the records after this, so the call belongs at the end of the
// object's life.
void AlgQWEN2VL::DestroyCacheRecords() {
  if (!records_made_) return;
  for (qvivs_pic_img_t& record : cache_records) QVIVS_ImageDestroy(&record);
  records_made_ = false;
}

// Both images are members that are made again in place for each frame instead of being created
// anew; the destructor releases them. VideoPreProcess reuses source_image as well, so neither may
// be expected to keep its content between calls.
int32_t AlgQWEN2VL::CopyIntoRecord(const qvivs_pic_img_t& picture, qvivs_pic_img_t* record) {
  const char* fn = "CacheImgs";
  int ret = QVOP_Image_SmartCreate_FromQVivsPicImg(&source_image, &picture, kPictureFlags);
  if (ret != 0) {
    OX_LOGE("[%s] ptr_src_img QVOP_Image_SmartCreate_FromQVivsPicImg Error!\n", fn);
    return ret;
  }
  ret = QVOP_Image_SmartCreate_FromQVivsPicImg(&cache_image, record, kPictureFlags);
  if (ret != 0) {
    OX_LOGE("[%s] ptr_dst_img QVOP_Image_SmartCreate_FromQVivsPicImg Error!\n", fn);
    return ret;
  }
  void* sources[1] = {source_image};
  void* targets[1] = {cache_image};
  ret = QVIVS_ALG_Utils_ImageCopy(AlgUtilHandle(), sources, 1, targets);
  if (ret != 0) OX_LOGE("[%s] QVIVS_ALG_Utils_ImageCopy Error!\n", fn);
  return ret;
}

// Takes a sampled frame into the ring. Until catch_num records are in use, each frame fills the
// next unused one; after that the oldest record is overwritten and moves to the back. catchQueue
// is thus ordered from oldest to newest, and VideoPreProcess relies on that order.
int32_t AlgQWEN2VL::CacheImgs(const std::vector<item_in_t>& batch, int32_t device_id) {
  QVIVS_SDK_Osa_SetChipId(device_id);
  const qvivs_pic_img_t& picture = batch.front().image;
  if (frame_counter == 0 && !records_made_) {
    // Until all records exist the counter stays 0, so the next frame tries
    // again.
    const int32_t ret = CreateCacheRecords(picture);
    if (ret != 0) return ret;
  }
  // A catch_frqence of 0 turns sampling off, and every frame is taken.
  if (catch_frqence != 0.0f) {
    const int32_t divisor = SamplingDivisor(source_frame_rate, catch_frqence);
    const bool skipped = (divisor == 0 && frame_counter != 0) ||
                         (divisor != 0 && divisor != -1 && frame_counter % divisor != 0);
    if (skipped) {
      // Stops at the largest value, since signed overflow is undefined.
      if (frame_counter < INT32_MAX) ++frame_counter;
      return 0;
    }
  }
  // The sampled frame itself counts as the first. With a divisor of 12 the next eleven frames are
  // skipped and the twelfth finds the counter at 12, so frames 1, 13 and 25 are taken.
  frame_counter = 1;
  if (catchQueue.size() < static_cast<size_t>(catch_num)) {
    qvivs_pic_img_t* record = &cache_records[static_cast<size_t>(cached_count)];
    const int32_t ret = CopyIntoRecord(picture, record);
    if (ret != 0) return ret;
    // The record is queued and counted only after the copy succeeded, so after a failure the next
    // sampled frame gets the same record.
    catchQueue.push_back(record);
    ++cached_count;
    return 0;
  }
  qvivs_pic_img_t* oldest = catchQueue.front();
  catchQueue.pop_front();
  const int32_t ret = CopyIntoRecord(picture, oldest);
  if (ret != 0) {
    // The record keeps its frame and its place: the cache has exactly
    // catch_num records, and each must stay in use.
    catchQueue.push_front(oldest);
    return ret;
  }
  catchQueue.push_back(oldest);
  return 0;
}

int32_t AlgQWEN2VL::VideoPreProcess(const std::vector<item_in_t>& batch, std::vector<uint8_t>* clip,
                                    ruzaRUZ_MultiModal_ChatHistory* message) {
  const char* fn = "VideoPreProcess";
  CacheImgs(batch, model != nullptr ? model->GetDeviceId() : 0);
  // Nothing is sent until the clip is complete. The 0 does not tell the two cases apart, so
  // Forward looks at the queue's size itself.
  if (catchQueue.size() < static_cast<size_t>(catch_num)) return 0;
  const qvivs_pic_img_info_t& info = batch.front().image.image_info;
  OX_LOGI("--------------input image w %d, h %d\n", info.width, info.height);
  OX_LOGI("--------------input resized w %d, h %d\n", resized_width, resized_height);
  // The clip's size comes from the parameters, not from the frames. Left at 0, it passes
  // SmartResize unchanged and is refused below with -2.
  int32_t width = resized_width;
  int32_t height = resized_height;
  SmartResize(width, height, &width, &height);
  OX_LOGI("--------------input resized 28factor w %d, h %d\n", width, height);
  const int64_t frame_bytes = width > 0 && height > 0 ? PixelBytes(1, width, height) : -1;
  // The single frame is checked before the clip, because its length is also the distance between
  // frames in the buffer.
  const int64_t bytes = frame_bytes > 0 ? PixelBytes(catch_num, width, height) : -1;
  if (bytes <= 0) {
    OX_LOGE("[%s] QVOP_Matrix_SmartCreate2 Error!\n", fn);
    return kInputRefused;
  }
  clip->assign(static_cast<size_t>(bytes), 0);
  MatrixHandle planes;
  int32_t ret = PointPlanarMatrix(fn, &planes.matrix, width, height, clip->data());
  if (ret != 0) return ret;
  ImageHandle rgb;
  ret = QVOP_Image_Create(&rgb.image, width, height, QVOP_IVS_COLORSPACE_RGBP, QVOP_MATRIX_8U,
                          &planes.matrix, 1, 0);
  if (ret != 0) {
    OX_LOGE("[%s] QVOP_Image_Create Error!\n", fn);
    return ret;
  }
  auto* contents = static_cast<mm_chat_content_t*>(message->contents);
  // The record's size covers all catch_num frames, while its frame field carries half that number:
  // 4 for a catch_num of 8.
  FillPixelContent(&contents[0], "video", clip->data(), static_cast<int32_t>(bytes), catch_num / 2,
                   width, height);
  const std::deque<qvivs_pic_img_t*> frames = catchQueue;
  void* alg_util = AlgUtilHandle();
  for (size_t i = 0; i < frames.size() && i < static_cast<size_t>(catch_num); ++i) {
    // One matrix and one RGB image serve all frames; the matrix is moved on so that each frame
    // lands in its own slot. At 448 x 336 a frame takes 451584 bytes, so frame 3 starts at byte
    // 1354752.
    ret = PointPlanarMatrix(fn, &planes.matrix, width, height,
                            clip->data() + static_cast<size_t>(frame_bytes) * i);
    if (ret != 0) return ret;
    ret = QVOP_Image_SmartCreate_FromQVivsPicImg(&source_image, frames[i], kPictureFlags);
    if (ret != 0) {
      OX_LOGE("[%s] QVOP_Image_SmartCreate_FromQVivsPicImg Error!\n", fn);
      return ret;
    }
    void* sources[1] = {source_image};
    void* targets[1] = {rgb.image};
    ret = QVIVS_ALG_Utils_ResizeWithCS(alg_util, targets, sources, 1, nullptr, nullptr);
    if (ret != 0) {
      OX_LOGE("[%s] QVIVS_ALG_Utils_ResizeWithCS Error!\n", fn);
      return ret;
    }
  }
  if (model == nullptr) {
    OX_LOGE("[%s] Model is not initialized!\n", fn);
    return kNoModel;
  }
  ret = model->SetMultiModalChatHistory(1, *message);
  if (ret != 0) OX_LOGE("[%s] SetMultiModalChatHistory failed: %d\n", fn, ret);
  return ret;
}

int32_t AlgQWEN2VL::PostProcess(std::vector<item_alg_t>& results) {
  std::vector<std::string> texts;
  // Without a model the list stays empty, but the first entry still gets a result object.
  if (model != nullptr) texts = model->GetResultStrings();
  // Without an entry there is no place for the texts, and they are dropped without an error.
  if (results.empty()) return 0;
  auto out = std::make_shared<item_lm_out_t>();
  out->texts = std::move(texts);
  results.front().lm_result = std::move(out);
  return 0;
}
