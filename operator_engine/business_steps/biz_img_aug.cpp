/*
 * Turns one record of an input into several randomly flipped copies and later joins their features
 * behind a single head. ReadParams comes first and makes cache set 0; each call then runs
 * StartCall, PreProcess, the model and PostProcessWithQvpipe. The two halves meet in copies_:
 * PreProcess notes the number of copies under the input's index, and PostProcessWithQvpipe packs
 * output k by the count under k, zero meaning hands off. The records given to the model point at
 * the cache sets' planes, so those pictures must stay unchanged until it has run.
 */
#include "business_steps/biz_img_aug.h"

#include <cstring>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "containers/mem_feature.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk_osa_system.h"
#include "qvop_image.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

REGISTER_BIZ_STEP(BizIMGAUG);

namespace {

// Just a starting size: PreProcess makes a cache picture again when its width, height or colour
// space differs from the input's.
constexpr int32_t kAugCacheSide = 480;
constexpr int32_t kAugRgbColorSpace = 8;
constexpr uint16_t kAugBlobVersion = 24001;
constexpr int32_t kAugHeadBytes = QVPIPE_FEAT_BLOCK_HEAD_SIZE;

// The record's copied picture record, refreshed from its picture.
void AugRefreshFrame(item_in_t* item) {
  // Copies plane addresses, not pixels, so the frame shares the image's memory and has to be
  // refreshed again whenever the image's buffers change.
  const qvivs_pic_img_t& image = item->image;
  qvvis_pic_v2_t& frame = item->frame;
  frame.width = image.image_info.width;
  frame.height = image.image_info.height;
  frame.stride = image.image_info.stride;
  frame.uv_stride = image.image_info.uv_stride;
  frame.color_space = image.image_info.color_space;
  frame.start_x = image.image_info.start_x;
  frame.start_y = image.image_info.start_y;
  // Cleared first so that nothing of a former picture is left beside the three addresses set next.
  frame.buffer_addr1 = qvvis_pic_v2_addr_tag();
  frame.buffer_addr1.addr1 = image.buffer_addr1.addr1;
  frame.buffer_addr1.addr2 = image.buffer_addr1.addr2;
  frame.buffer_addr1.addr3 = image.buffer_addr1.addr3;
  frame.buffer_addr2 = qvvis_pic_v2_addr_tag();
  frame.buffer_addr2.addr1 = image.buffer_addr2.addr1;
  frame.buffer_addr2.addr2 = image.buffer_addr2.addr2;
  frame.buffer_addr2.addr3 = image.buffer_addr2.addr3;
}

void AugWholeRect(item_in_t* item) {
  // The lower right corner is inclusive: a 480 x 480 picture gives 479, 479.
  item->rect.ul = {0, 0};
  item->rect.lr = {static_cast<int16_t>(item->image.image_info.width - 1),
                   static_cast<int16_t>(item->image.image_info.height - 1)};
}

// The feature of an output object, or null when it has none.
qvivs_alg_cbir_p_feat_t* AugFeatureOf(const qvpipe_oc_object_t& object) {
  // Looks at attribute 0 alone. Null stands for a missing attribute, a payload of another kind or
  // an empty value, and PackCopies refuses the whole output on it.
  const auto* attribute = ObjectAttribute<qvpipe_attr_custom_t>(object, 0);
  if (attribute == nullptr) return nullptr;
  // Other containers' custom attributes carry texts, flows and the like.
  const auto* output = RecordAs<const qvivs_alg_cbir_p_feat_output_t>(attribute->payload);
  if (output == nullptr || output->value == nullptr) return nullptr;
  return output->value;
}

}  // namespace

BizIMGAUG::BizIMGAUG() : random_("default") {}

BizIMGAUG::~BizIMGAUG() {
  const size_t first = caches_.empty() ? 0 : caches_[0].size();
  if (data_aug_iters_ <= 0) {
    OX_LOGD("if need data aug, the iters must > 0, now is %d", data_aug_iters_);
  } else if (static_cast<size_t>(data_aug_iters_) != first) {
    OX_LOGD("data_aug_iters: %d must equal to data_aug_input_vec size:%d", data_aug_iters_,
            static_cast<int32_t>(first));
  }
  // Covers the sets of all inputs, not just set 0. The records PreProcess handed out borrow these
  // planes and must be gone by now.
  for (std::vector<item_in_t>& set : caches_) {
    for (item_in_t& item : set) QVIVS_ImageDestroy(&item.image);
  }
}

// Zeroes the counts but keeps their number, so an input that gets no copies in this call reads as
// 0 rather than as its count from the last one.
void BizIMGAUG::StartCall() { copies_.assign(copies_.size(), 0); }

std::vector<item_in_t>& BizIMGAUG::CacheOfInput(size_t input) {
  // Growing caches_ can move the sets, so a returned reference holds only until the next call with
  // a higher index. With one set of 4 records, input 2 grows it to three sets, the new ones with 4
  // empty records each.
  if (caches_.empty()) caches_.resize(1);
  // Pictures of no size: made at the input's size before their first copy.
  if (caches_.size() <= input) caches_.resize(input + 1, std::vector<item_in_t>(caches_[0].size()));
  return caches_[input];
}

int32_t BizIMGAUG::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "need_data_aug", &need_data_aug_);
  ReadParamInt(params, "data_aug_iters", &data_aug_iters_);
  if (shared_resource != nullptr) alg_utils_ = shared_resource->GetAlgUtilHandle();
  if (need_data_aug_ == 0) return 0;
  // Not an error: no cache is made, and PreProcess then flips the call's own records in place.
  if (data_aug_iters_ <= 0) {
    OX_LOGE("if need data aug, the iters must > 0, now is %d", data_aug_iters_);
    return 0;
  }
  if (data_aug_iters_ > kMaxDataAugIters) {
    OX_LOGE("data_aug_iters: %d is over the limit %d\n", data_aug_iters_, kMaxDataAugIters);
    return -1;
  }
  // Gathered locally and moved into set 0 once all pictures exist, so a failure halfway can
  // destroy what was made and leave the sets as they were.
  std::vector<item_in_t> made;
  for (int32_t i = 0; i < data_aug_iters_; ++i) {
    item_in_t item;
    if (QVIVS_ImageCreateEmpty(&item.image, kAugCacheSide, kAugCacheSide, QVIVS_COLORSPACE_NV12,
                               QVIVS_IMAGE_MEM_FLAG_DEVICE) != 0) {
      OX_LOGE("data aug cache picture %d of %d x %d cannot be made\n", i, kAugCacheSide,
              kAugCacheSide);
      for (item_in_t& picture : made) QVIVS_ImageDestroy(&picture.image);
      return -1;
    }
    AugRefreshFrame(&item);
    AugWholeRect(&item);
    made.push_back(std::move(item));
  }
  std::vector<item_in_t>& first = CacheOfInput(0);
  for (item_in_t& item : made) first.push_back(std::move(item));
  return 0;
}

// Flips the record's picture in place: converted into pic_a, flipped into pic_b, converted back
// over the source. The way through two pictures of the record's size is needed because the flip
// works on the intermediate colour space. If one of them cannot be made, the record goes on
// unflipped with an Error line.
void BizIMGAUG::FlipRecord(item_in_t* item) {
  qvop_image_t image = nullptr;
  qvop_image_t rgb_a = nullptr;
  qvop_image_t rgb_b = nullptr;
  const int32_t width = item->image.image_info.width;
  const int32_t height = item->image.image_info.height;
  qvivs_pic_img_t pic_a = qvivs_pic_img_t();
  qvivs_pic_img_t pic_b = qvivs_pic_img_t();
  // The chain stops at the first failure, so later handles stay null and later pictures keep zero
  // addresses; the cleanup below relies on that.
  const bool made =
      QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &item->image, QVOP_SYNC_FLAG_AUTO) == 0 &&
      QVIVS_ImageCreateEmpty(&pic_a, width, height, kAugRgbColorSpace,
                             QVIVS_IMAGE_MEM_FLAG_DEVICE) == 0 &&
      QVIVS_ImageCreateEmpty(&pic_b, width, height, kAugRgbColorSpace,
                             QVIVS_IMAGE_MEM_FLAG_DEVICE) == 0 &&
      QVOP_Image_SmartCreate_FromQVivsPicImg(&rgb_a, &pic_a, QVOP_SYNC_FLAG_AUTO) == 0 &&
      QVOP_Image_SmartCreate_FromQVivsPicImg(&rgb_b, &pic_b, QVOP_SYNC_FLAG_AUTO) == 0;
  if (made) {
    QVOP_Matrix_Write_HW(QVOP_Image_GetMatrix(image, 0));
    void* src = image;
    void* a = rgb_a;
    void* b = rgb_b;
    QVIVS_ALG_Utils_ConvertCS(alg_utils_, &src, 1, &a, 0, 0, csc_mode_);
    // Two independent draws of 0 or 1: each of the four combinations has a chance of 1/4, both
    // zero included, so copies of one input may come out alike.
    flip_.horizontal_flip = coin_(generator_);
    flip_.vertical_flip = coin_(generator_);
    QVIVS_ALG_Utils_ImageFlip(alg_utils_, &a, 1, &b, &flip_);
    QVIVS_ALG_Utils_ConvertCS(alg_utils_, &b, 1, &src, 0, 0, csc_mode_);
    QVOP_Matrix_Write_HW(QVOP_Image_GetMatrix(image, 0));
    // Starts from the record's image and gives back just the buffer addresses, so size, stride and
    // colour space stay the record's own.
    qvivs_pic_img_t rebuilt = item->image;
    if (QVOP_Image_Construct_QvivsPicImg(image, &rebuilt, QVOP_PICIMG_FLAG_AUTO, 0) == 0) {
      item->image.buffer_addr1 = rebuilt.buffer_addr1;
      item->image.buffer_addr2 = rebuilt.buffer_addr2;
    }
    AugRefreshFrame(item);
  } else {
    OX_LOGE("picture of %d x %d cannot be augmented\n", width, height);
  }
  // The wrappers go before the pictures they were built on. The record's own picture is not
  // destroyed, since the record still uses it.
  if (rgb_b != nullptr) QVOP_Image_Destroy(rgb_b);
  if (rgb_a != nullptr) QVOP_Image_Destroy(rgb_a);
  if (image != nullptr) QVOP_Image_Destroy(image);
  if (pic_b.buffer_addr1.addr1 != nullptr) QVIVS_ImageDestroy(&pic_b);
  if (pic_a.buffer_addr1.addr1 != nullptr) QVIVS_ImageDestroy(&pic_a);
}

int32_t BizIMGAUG::PreProcess(std::vector<item_in_t>& items) {
  if (need_data_aug_ == 0) return 0;
  if (shared_resource != nullptr) QVIVS_SDK_Osa_SetChipId(shared_resource->GetDeviceId());
  if (data_aug_iters_ > 0) {
    // Returns before the flips too, so several records pass through wholly unchanged.
    if (items.size() != 1) {
      OX_LOGD("the input size must be 1, now is %d", static_cast<int32_t>(items.size()));
      return 0;
    }
    // The engine gives every record its input's index.
    if (items.front().input_index < 0) {
      OX_LOGE("data aug record of input %d has no cache set\n", items.front().input_index);
      return -1;
    }
    const auto index = static_cast<size_t>(items.front().input_index);
    std::vector<item_in_t>& set = CacheOfInput(index);
    if (static_cast<size_t>(data_aug_iters_) != set.size()) {
      // The input stays: dropping it would lose the frame.
      OX_LOGE("data_aug_iters: %d must equal to data_aug_input_vec size:%d", data_aug_iters_,
              static_cast<int32_t>(set.size()));
      return 0;
    }
    item_in_t input = std::move(items.front());
    items.clear();
    // Refers into the local input, which therefore may be moved back into items only after the
    // last read of info, as the error branch below does.
    const qvivs_pic_img_info_t& info = input.image.image_info;
    const qvop_nnx_platform_config_t* platform =
        shared_resource != nullptr ? shared_resource->GetPlatformConfig() : nullptr;
    // Every input of the call keeps its own pictures until the model ran.
    for (item_in_t& cache : set) {
      // An empty record of a newly added set has size 0 x 0, so it takes this branch and gets its
      // picture on first use.
      qvivs_pic_img_info_t& current = cache.image.image_info;
      if (current.width != info.width || current.height != info.height ||
          current.color_space != info.color_space) {
        OX_LOGD(
            "reallocate cache image current_cols:%d,cols:%d,current_rows:%d,rows:%d, "
            "current_cs:%d, cs:%d\n",
            current.width, info.width, current.height, info.height, current.color_space,
            info.color_space);
        // Destroyed and zeroed before the new attempt, so that a failure leaves no stale size or
        // address behind.
        QVIVS_ImageDestroy(&cache.image);
        cache.image = qvivs_pic_img_t();
        if (QVIVS_ImageCreateEmpty(&cache.image, info.width, info.height, info.color_space,
                                   QVIVS_IMAGE_MEM_FLAG_DEVICE) != 0) {
          // The cache picture stays empty and is made again by a later call.
          AugRefreshFrame(&cache);
          OX_LOGE("data aug cache picture of %d x %d in colour space %d cannot be made\n",
                  info.width, info.height, info.color_space);
          // Drops the copies already pushed; their pictures still belong to the cache set. The
          // input's count stays 0, so its output will not be packed.
          items.clear();
          items.push_back(std::move(input));
          return -1;
        }
      }
      // Needed on each call, even at an unchanged size, because FlipRecord flipped the cache
      // picture in place last time.
      QVIVS_ImageCopy(&input.image, &cache.image, 1, platform);
      AugRefreshFrame(&cache);
      AugWholeRect(&cache);
      // The copy stays the input's record: its index routes the result to
      // the input's output, its source object and object go along.
      item_in_t copy = input;
      // The copied record still describes the input's picture, so image, frame and rect all have
      // to be switched to the cache picture.
      copy.image = cache.image;
      AugRefreshFrame(&copy);
      copy.rect = cache.rect;
      items.push_back(std::move(copy));
    }
    // Reached only when all copies were made. For input 2 and an empty list, 4 copies give 0, 0,
    // 4.
    if (copies_.size() <= index) copies_.resize(index + 1, 0);
    copies_[index] = data_aug_iters_;
  } else {
    OX_LOGD("if need data aug, the iters must > 0, now is %d", data_aug_iters_);
  }
  // Seeded anew for each input that gets this far; an override of DrawSeed returning a fixed value
  // makes the flips repeatable.
  generator_.seed(DrawSeed());
  for (item_in_t& item : items) FlipRecord(&item);
  return 0;
}

int32_t BizIMGAUG::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  if (need_data_aug_ == 0) return 0;
  // Output k belongs to input k. Outputs beyond the end of copies_ come from inputs without copies
  // and need no visit.
  for (size_t k = 0; k < outputs.size() && k < copies_.size(); ++k) {
    auto* oc = RecordAs<qvpipe_output_oc_t>(outputs[k]);
    // Objects of an input that made no copies are features of their own.
    if (oc == nullptr || copies_[k] == 0) continue;
    PackCopies(oc, k, copies_[k]);
  }
  return 0;
}

void BizIMGAUG::PackCopies(qvpipe_output_oc_t* oc, size_t position, int32_t copies) {
  if (oc->obj_num <= 0 || oc->meta_attr == nullptr) {
    OX_LOGD("output_oc->obj_num must > 0, now is: %d \n", oc->obj_num);
    return;
  }
  if (oc->obj_num > copies) {
    OX_LOGE("[BizIMGAUG] output %zu holds %d objects for %d copies, left as it is!\n", position,
            oc->obj_num, copies);
    return;
  }
  const int32_t count = oc->obj_num;
  // All features are gathered and checked before anything is written, so a refusal leaves the
  // output as it was.
  std::vector<qvivs_alg_cbir_p_feat_t*> features(static_cast<size_t>(count));
  // Summed in 64 bits, because up to 255 lengths of 32 bits can exceed an int32_t; the total is
  // checked before it is narrowed.
  int64_t packed = 0;
  bool equal = true;
  for (int32_t i = 0; i < count; ++i) {
    features[i] = AugFeatureOf(oc->meta_attr[i]);
    const int32_t length = features[i] == nullptr ? 0 : features[i]->length;
    // Every feature must bring its head and the same number of bytes.
    if (features[i] == nullptr || features[i]->pfeat == nullptr || length < kAugHeadBytes ||
        features[0] == nullptr || length != features[0]->length) {
      equal = false;
    }
    packed += static_cast<int64_t>(length) - kAugHeadBytes;
  }
  if (!equal || packed % count != 0 || packed + kAugHeadBytes > INT32_MAX) {
    OX_LOGE("pure feature size %d, feat_num: %d, cant be devided,please check!! \n",
            static_cast<int32_t>(packed), count);
    return;
  }
  // With 3 features of 512 bytes after their heads, packed is 1536, single is 512 and total is
  // 1536 plus one head; feature 2 starts 1024 bytes after that head.
  const int32_t single = static_cast<int32_t>(packed / count);
  const int32_t total = static_cast<int32_t>(packed) + kAugHeadBytes;
  OX_LOGD("total_mem_size: %d, single_feat_mem_size: %d, obj_num: %d \n", total, single, count);
  // Built aside because the first feature's block is both a source of the data and the one
  // replaced below.
  std::vector<uint8_t> blob(static_cast<size_t>(total), 0);
  for (int32_t i = 0; i < count; ++i) {
    std::memcpy(blob.data() + kAugHeadBytes + static_cast<size_t>(i) * single,
                features[i]->pfeat + kAugHeadBytes, static_cast<size_t>(single));
  }
  // Zeroed whole so that fields not set here have a defined value. length counts the head,
  // value_bytes does not.
  qvpipe_feat_block_head_t head;
  std::memset(&head, 0, sizeof(head));
  head.length = static_cast<uint32_t>(total);
  head.kind = 1;
  // Fits the byte: count is at most copies, which ReadParams limits to 255, whereas 256 would wrap
  // to 0.
  head.flag = static_cast<uint8_t>(count);
  head.version = kAugBlobVersion;
  head.value_bytes = static_cast<uint32_t>(packed);
  std::memcpy(blob.data(), &head, sizeof(head));
  uint8_t* block = ReplaceFeatureBlock(features[0], total);
  std::memcpy(block, blob.data(), blob.size());
  // Lowered last, once the first object holds the blob; the entries of the other objects are not
  // touched here.
  oc->obj_num = 1;
}
