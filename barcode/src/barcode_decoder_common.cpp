/*
 * Shared base of a barcode decoder: it reads the configuration, owns the working images and the
 * pooled output records, and turns a decoded region into a BarcodeResult. ParseConfig settles the
 * entry count before AllocOutputMem builds records from it, and Init creates the memory that the
 * image steps need. For a frame, BeginFrame resets the output; for a region, BeginRegion clears
 * the carried state, a crop fills the working images, RunCascade tries the libraries and
 * WriteDecoded copies out what they read. The cascades share state through the member flags, the
 * read list and the statistics rows, which the destructor prints before it releases everything.
 */
#include "barcode_decoder_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alg_module_log.h"
#include "barcode_image_prep.h"
#include "barcode_result_writer.h"
#include "qv_json_reader.h"
#include "qvivs_imgpreproc.h"

namespace barcode {
namespace {

// Returned for text that is not JSON, so a caller can tell it from the -1 of a badly formed
// meta_num.
constexpr int32_t kDecoderParseError = -12003;
// Output entries a configuration may ask for.
constexpr int32_t kMaxMetaNum = 1024;

}  // namespace

// Expands to a use of the member log_tag_, so it works only inside member functions.
#define DECODER_LOG(level, ...) ALG_LOG_AT(log_tag_, level, "File", "function", __VA_ARGS__)

// One pooled output record and everything that hangs from it: meta_num
// objects, each with one custom attribute that points at a BarcodeResult
// with its own text buffer.
struct BarcodeDecoderCommon::OutputBlock {
  // The address of this member is what callers hold and what keys the block in outputs_.
  qvpipe_output_oc_t record{};
  std::vector<qvpipe_oc_object_t> objects;
  std::vector<void*> attribute_slots;
  std::vector<qvpipe_attr_custom_t> attributes;
  std::vector<BarcodeResult> results;
  std::vector<char> texts;

  // All vectors get their final size before any address is taken, because the loop stores pointers
  // from one into another. Resizing a vector or copying the block afterwards would leave those
  // pointers aimed at the wrong storage.
  explicit OutputBlock(int32_t count) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    objects.assign(n, qvpipe_oc_object_t{});
    attribute_slots.assign(n, nullptr);
    attributes.assign(n, qvpipe_attr_custom_t{});
    results.assign(n, BarcodeResult{});
    texts.assign(n * BARCODE_RESULT_TEXT_SIZE, '\0');
    record.size = QVPIPE_OUTPUT_OC_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OC;
    // Null for an empty block; BeginFrame tests this pointer before it walks the entries.
    record.meta_attr = n > 0 ? objects.data() : nullptr;
    for (size_t i = 0; i < n; ++i) {
      BarcodeResult& result = results[i];
      result.size = BARCODE_RESULT_SIZE;
      result.struct_type = BARCODE_RESULT_STRUCT_TYPE;
      // Entry i gets its own slice of the shared buffer: entry 2 starts at 2 *
      // BARCODE_RESULT_TEXT_SIZE.
      result.text = &texts[i * BARCODE_RESULT_TEXT_SIZE];
      qvpipe_attr_custom_t& attribute = attributes[i];
      attribute.size = QVPIPE_ATTR_CUSTOM_SIZE;
      attribute.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
      attribute.label = QVPIPE_ATTR_LABEL_OC_TEXT;
      attribute.payload = &result;
      // attr_array is an array of pointers, so each object points at a slot, and the slot at the
      // attribute.
      attribute_slots[i] = &attribute;
      objects[i].attr_num = 1;
      objects[i].attr_array = &attribute_slots[i];
    }
  }
};

// Returns what follows the last dot: "a.b.c" gives "c", a key without a dot comes back whole, and
// one ending in a dot gives an empty string.
std::string StreamNameOf(const std::string& key) {
  const size_t dot = key.rfind('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

BarcodeDecoderCommon::BarcodeDecoderCommon(const char* log_tag, const char* mem_name)
    : log_tag_(log_tag), quirc_payload_(new quirc_data{}) {
  mem_prm_.debug = 1;
  std::snprintf(mem_prm_.name, sizeof(mem_prm_.name), "%s", mem_name);
  mem_prm_.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
}

// A document without an alg_params object is accepted: it returns 0, keeps the current meta_num_
// and never reaches ParseMoreParams.
int32_t BarcodeDecoderCommon::ParseConfig(const std::string& config) {
  config_ = config;
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config_.c_str(), config_.size())) {
    DECODER_LOG(ALG_LOG_ERROR, " parse json %s error\n", config_.c_str());
    return kDecoderParseError;
  }
  const rapidjson::Value* params = qv_json::FindMember(document, "alg_params");
  if (params == nullptr || !params->IsObject()) return 0;
  const rapidjson::Value& alg_params = *params;
  if (qv_json::FindMember(alg_params, "meta_num") != nullptr) {
    // Each entry owns a text buffer of its own: the count sizes the output
    // record, so it is bounded where it is read. Below 1 no region is ever
    // decoded: refused, so the creation says so.
    int32_t meta_num = 0;
    const bool whole = qv_json::ReadInt32(alg_params, "meta_num", &meta_num);
    if (!whole || meta_num < 1 || meta_num > kMaxMetaNum) {
      DECODER_LOG(ALG_LOG_ERROR, "Invalid meta_num format!\n");
      // A well-formed count refused for its size says which sizes are taken.
      if (whole && meta_num < 1) {
        DECODER_LOG(ALG_LOG_ERROR, "meta_num %d is below 1\n", meta_num);
        // A whole number below 1 gets its own code; a value that is not an integer, or is above
        // the limit, falls through to -1.
        return kConfigCannotDecode;
      }
      if (whole && meta_num > kMaxMetaNum) {
        DECODER_LOG(ALG_LOG_ERROR, "meta_num %d is above %d\n", meta_num, kMaxMetaNum);
      }
      return -1;
    }
    // Stored only after every check has passed. Records are sized from it and BeginFrame walks the
    // same count, so it must not change while records are in use.
    meta_num_ = meta_num;
  }
  return ParseMoreParams(alg_params);
}

// Default for decoders with no parameters of their own: accepts alg_params unread.
int32_t BarcodeDecoderCommon::ParseMoreParams(const rapidjson::Value& /*alg_params*/) { return 0; }

// Only checks param for null. Once hMem exists, a further call returns 0 and keeps the present
// images.
int32_t BarcodeDecoderCommon::Init(const qvpipe_create_oc_tag* param) {
  if (param == nullptr) {
    DECODER_LOG(ALG_LOG_ERROR, "input param prm:(%p) is null!\n", static_cast<const void*>(param));
    return -2;
  }
  if (hMem != nullptr) return 0;
  if (QVIVS_SDK_Utils_Mem_Create(&hMem, &mem_prm_) != 0 || hMem == nullptr) {
    // Cleared so that the destructor does not delete a pool that was never created.
    hMem = nullptr;
    DECODER_LOG(ALG_LOG_ERROR, "QVIVS_SDK_Utils_Mem_Create failed\n");
    return -2;
  }
  const size_t bytes = sizeof(qvivs_pic_img_t) * kWorkingImages;
  mem_images_ = static_cast<qvivs_pic_img_t*>(QVIVS_SDK_Utils_Mem_CallocCpu(hMem, bytes));
  work_ = static_cast<qvivs_pic_img_t*>(QVIVS_SDK_Utils_Mem_CallocCpu(hMem, bytes));
  if (mem_images_ == nullptr || work_ == nullptr) {
    DECODER_LOG(ALG_LOG_ERROR, "calloc working images failed\n");
    return -2;
  }
  // Pairs each working image with the memory descriptor of the same index; the destructor destroys
  // the descriptors, not the working images.
  for (int j = 0; j < kWorkingImages; ++j) work_[j].private_data = &mem_images_[j];
  locator_ = quirc_new();
  return 0;
}

void* BarcodeDecoderCommon::AllocOutputMem() {
  auto block = std::make_unique<OutputBlock>(meta_num_);
  // Taken before the move; moving the unique_ptr leaves the block where it is, so the address
  // stays valid.
  void* record = &block->record;
  outputs_[record] = std::move(block);
  return record;
}

// Erasing the entry destroys the block with its objects, results and texts. A pointer that is not
// a key erases nothing and still returns 0.
int32_t BarcodeDecoderCommon::FreeOutputMem(void* record) {
  outputs_.erase(record);
  return 0;
}

int32_t BarcodeDecoderCommon::Control(int32_t /*cmd*/, void* /*param*/) { return 0; }

BarcodeDecoderCommon::~BarcodeDecoderCommon() {
  std::printf("\n\n\n");
  if (AlgBaseFunc_GetLogLevel(log_tag_) > 3) {
    for (int type = 0; type < kStatsRows; ++type) {
      DecodeStatsRow& row = stats_[type];
      if (row.attempts <= 0) continue;
      // Rebuilt from the per-step counts, and needed by both loops below: steps of 3, 0 and 2 give
      // 5, which with 10 attempts prints a rate of 0.5.
      row.success_total = 0;
      std::printf("type-%d num = ", type);
      for (int32_t count : row.step_success) {
        row.success_total += count;
        std::printf(" %4d", count);
      }
      std::printf("\n");
    }
    for (int type = 0; type < kStatsRows; ++type) {
      const DecodeStatsRow& row = stats_[type];
      // Each attempt should have ended as one success or one failure: 5 successes and 5 failures
      // match 10 attempts.
      if (row.attempts > 0 && row.attempts != row.success_total + row.failures)
        DECODER_LOG(ALG_LOG_WARNING, "barcode decoded num check err!\n");
    }
    for (int type = 0; type < kStatsRows; ++type) {
      const DecodeStatsRow& row = stats_[type];
      if (row.attempts <= 0) continue;
      std::printf("type-%d rate = %d/%d = %f\n", type, row.success_total, row.attempts,
                  static_cast<double>(static_cast<float>(row.success_total) /
                                      static_cast<float>(row.attempts)));
      std::printf("type-%d time = %.2f ms | %.2f ms/code!\n", type, row.time_total,
                  row.time_total / row.attempts);
    }
  }
  std::fflush(stdout);
  // The locator comes from quirc, not from hMem, so it is released ahead of the early return
  // below.
  if (locator_ != nullptr) quirc_destroy(locator_);
  if (hMem == nullptr) {
    DECODER_LOG(ALG_LOG_ERROR, "[%s] Release %s failed, hMem is nullptr!\n", mem_prm_.name,
                mem_prm_.name);
    return;
  }
  if (mem_images_ != nullptr) {
    // The images go before the array that describes them, and the pool that holds both arrays goes
    // last.
    for (int j = 0; j < kWorkingImages; ++j) QVIVS_ImageDestroy(&mem_images_[j]);
    QVIVS_SDK_Utils_Mem_FreeCpu(hMem, mem_images_);
  }
  if (work_ != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(hMem, work_);
  QVIVS_SDK_Utils_Mem_Delete(hMem);
}

void BarcodeDecoderCommon::PictureToImage(const qvvis_pic_v2_t& picture, qvivs_pic_img_t* image) {
  QvvisPicV2ToPicImg(&picture, image);
}

// Walks the chain built by OutputBlock, from object to slot to attribute to result, so a reused
// record carries nothing over from the previous frame.
void BarcodeDecoderCommon::BeginFrame(const qvvis_pic_v2_t& picture, qvpipe_output_oc_t* out) {
  PictureToImage(picture, &frame_image_);
  out->size = QVPIPE_OUTPUT_OC_SIZE;
  out->struct_type = QVPIPE_STRUCT_TYPE_OC;
  out->obj_num = 0;
  out->service_type = kServiceTypeBarcode;
  for (int32_t i = 0; i < meta_num_ && out->meta_attr != nullptr; ++i) {
    auto* result = static_cast<BarcodeResult*>(
        static_cast<qvpipe_attr_custom_t*>(out->meta_attr[i].attr_array[0])->payload);
    ResetBarcodeResult(result);
  }
}

void BarcodeDecoderCommon::CropIntoW0(const qvivs_pic_img_t& source, const qvpipe_rect_s16_t& rect,
                                      float ratio, float margin_x, float margin_y) {
  if (work_ == nullptr) return;
  qvivs_image_rect_t crop{{rect.left, rect.top}, {rect.right, rect.bottom}};
  image_crop_rect(&crop, &source, ratio, margin_x, margin_y);
  qvivs_image_rect_t inside{};
  image_copy_crop(&source, &work_[0], &crop, &inside);
}

// The returned image is work_[2] itself, so the next call overwrites it. Null until the working
// images exist.
const qvivs_pic_img_t* BarcodeDecoderCommon::GreyOfW1() {
  if (work_ == nullptr) return nullptr;
  image_to_gray(&work_[1], &work_[2]);
  return &work_[2];
}

int BarcodeDecoderCommon::RunCascade(Cascade cascade, DecodeStatsRow* row,
                                     zbar::zbar_image_s* zbar_image,
                                     zbar::zbar_image_scanner_s* zbar_scanner) {
  // Reset ahead of the work_ check, so even a refused run leaves no outcome of the previous one
  // behind.
  results_.clear();
  zbar_decoded_ = false;
  quirc_decoded_ = false;
  if (work_ == nullptr) return -1;
  CascadeRun run;
  run.work = work_;
  run.row = row;
  run.zbar_image = zbar_image;
  run.zbar_scanner = zbar_scanner;
  run.locator = locator_;
  run.quirc_payload = quirc_payload_.get();
  run.results = &results_;
  run.log_tag = log_tag_;
  run.reads = &reads_;
  int result = 0;
  switch (cascade) {
    case Cascade::kOneDimensional:
      result = DecodeOneDimensional(run);
      break;
    case Cascade::kQrCode:
      result = DecodeQrCode(run);
      break;
    case Cascade::kDataMatrix:
      result = DecodeDataMatrix(run);
      break;
    case Cascade::kGeneric:
      result = DecodeGeneric(run);
      break;
  }
  zbar_decoded_ = run.zbar_decoded;
  quirc_decoded_ = run.quirc_decoded;
  // Accumulates over all cascades run on a region, while the two decoded flags describe the latest
  // run only.
  finder_found_ = finder_found_ || run.finder_found;
  return result;
}

// Call before the first RunCascade of a region; otherwise reads and a found finder pattern carry
// over from the last one.
void BarcodeDecoderCommon::BeginRegion(float longer_side) {
  reads_.BeginRegion(longer_side);
  finder_found_ = false;
}

// A quirc payload takes precedence over the taken read. With neither, the result stays as it was.
void BarcodeDecoderCommon::WriteDecoded(BarcodeResult* result) {
  if (quirc_decoded_) {
    WriteQuircPayload(result, reinterpret_cast<const char*>(quirc_payload_->payload));
    return;
  }
  const CodeRead* read = reads_.taken();
  if (read == nullptr) return;
  if (read->library == CodeRead::Library::kZbar) {
    WriteZbarSymbol(result, read->type, read->text.data(), read->text.size());
  } else {
    WriteZxingResult(result, {read->text, read->type});
  }
}

void BarcodeDecoderCommon::WriteRegion(BarcodeResult* result, const qvpipe_rect_s16_t& rect) {
  result->corners[0] = {rect.left, rect.top};
  result->corners[1] = {rect.right, rect.top};
  result->corners[2] = {rect.right, rect.bottom};
  result->corners[3] = {rect.left, rect.bottom};
  // Product of the coordinate differences: x 10 to 109 and y 20 to 69 give 99 * 49 = 4851.
  result->area = (rect.right - rect.left) * (rect.bottom - rect.top);
}

// Counts both border pixels: x 10 to 109 and y 20 to 69 are 100 by 50, so the result is 100.
float BarcodeDecoderCommon::LongerSideOf(const qvpipe_rect_s16_t& rect) {
  const int32_t width = static_cast<int32_t>(rect.right) - rect.left + 1;
  const int32_t height = static_cast<int32_t>(rect.bottom) - rect.top + 1;
  return static_cast<float>(std::max(width, height));
}

#undef DECODER_LOG

}  // namespace barcode
