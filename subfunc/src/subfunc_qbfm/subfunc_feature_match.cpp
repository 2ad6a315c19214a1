/*
 * Turns the search results attached to a square grid of tiles into one of two outputs, chosen by
 * output_mode_: mode 0 lists one match per tile, mode 1 paints a class mask. The config has to be
 * read before output memory is allocated, because the mode and the mask size decide what
 * AllocOutputMem builds and how ReleaseOutputMem takes it apart. In mode 0 Process fills the
 * record tile by tile. In mode 1 it first gathers a class list for each tile of the grid, then
 * WriteMask turns the lists into score planes, resizes them to the mask and keeps the strongest
 * class per pixel.
 */
#include "subfunc_qbfm/subfunc_feature_match.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alg_params.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_image.h"
#include "stream_lookup.h"
#include "subfunc_qbfm/qbfm_common.h"

namespace subfunc_qbfm {
namespace {

constexpr const char* kMatchName = "qbfm_match";
constexpr int32_t kMatchServiceType = 57;
constexpr int32_t kMaskServiceWord = 100;
constexpr int32_t kMaskBits = 8;
constexpr int32_t kTileSize = 64;
constexpr int32_t kMatrixFlag = 32;
constexpr size_t kMaxTileClasses = 255;
// The order is tied to the values array in WriteBestMatch: slot k gets label k and value k, so
// obj_type, sub_type, obj_id_in_db and db_id must stay in step with these four.
constexpr int32_t kMatchLabels[4] = {QVPIPE_ATTR_LABEL_OBJ_CLASS, QVPIPE_ATTR_LABEL_CLASS,
                                     QVPIPE_ATTR_LABEL_DB_OBJ_ID, QVPIPE_ATTR_LABEL_DB_ID};

// The last custom attribute of label 133 of a tile, or null.
const qvpipe_qbic_result_t* TileResult(const qvpipe_oc_object_t& tile) {
  const qvpipe_qbic_result_t* result = nullptr;
  for (int32_t k = 0; tile.attr_array != nullptr && k < tile.attr_num; ++k) {
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(tile.attr_array[k]);
    if (attr != nullptr && attr->struct_type == QVPIPE_ATTR_TYPE_CUSTOM &&
        attr->label == QVPIPE_ATTR_LABEL_QBIC_RESULT)
      result = static_cast<const qvpipe_qbic_result_t*>(attr->payload);
  }
  return result;
}

}  // namespace

// The matrices stay in members from one Process call to the next, so they are released here and
// not per frame. mem_ is a member and is torn down only after this body, so it outlasts the
// matrices that PrepareMatrices tied to its handle.
SubfuncFeatureMatch::~SubfuncFeatureMatch() {
  if (similarity_matrix_ != nullptr) QVOP_Matrix_Destroy(similarity_matrix_);
  if (resize_matrix_ != nullptr) QVOP_Matrix_Destroy(resize_matrix_);
  if (argmax_matrix_ != nullptr) QVOP_Matrix_Destroy(argmax_matrix_);
  if (alg_utils_handle_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils_handle_);
}

// Returns -11 for text that cannot be parsed; a config without parameters is accepted and keeps
// the defaults. Mask sizes are taken as any integer, so AllocMaskRecord and WriteMask each deal
// with zero and negative values themselves.
int SubfuncFeatureMatch::ReadConfig(std::string config) {
  rapidjson::Document document;
  const rapidjson::Value* params = nullptr;
  if (ParseAlgParams(config, &document, &params) != 0) return -11;
  if (params == nullptr) return 0;
  TakeAlgParamAnyInt(*params, "output_mode", &output_mode_);
  TakeAlgParamAnyInt(*params, "mask_height", &mask_height_);
  TakeAlgParamAnyInt(*params, "mask_width", &mask_width_);
  return 0;
}

int SubfuncFeatureMatch::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  // Passed over on failure: the utility handle then makes its own.
  mem_.Create(kMatchName);
  const qvpipe_create_base_tag* base = create_params == nullptr ? nullptr : create_params->base;
  // Copied so that the pointer given to the utility library below leads to this object's own
  // member, not to caller memory.
  if (base != nullptr && base->platform_config_ptr != nullptr)
    std::memcpy(&platform_config_, base->platform_config_ptr, sizeof(platform_config_));
  qvivs_alg_utils_create_param_tag utils_params;
  std::memset(&utils_params, 0, sizeof(utils_params));
  utils_params.platform_config = &platform_config_;
  utils_params.name = kMatchName;
  utils_params.mem_handle = mem_.handle();
  if (base == nullptr || base->platform_config_ptr == nullptr ||
      QVIVS_ALG_Utils_Create(&alg_utils_handle_, &utils_params) != 0) {
    alg_utils_handle_ = nullptr;
    OCR_FUNC_LOGE("[%s] QVIVS_ALG_Utils_Create failed\n", "SetCreateParams");
    return -1;
  }
  return 0;
}

int SubfuncFeatureMatch::Control(int /*cmd*/, void* /*param*/) { return 0; }

void* SubfuncFeatureMatch::AllocOutputMem() {
  if (output_mode_ == 0) return AllocMatchRecord();
  if (output_mode_ == 1) return AllocMaskRecord();
  return nullptr;
}

// output_mode_ must still be what it was at allocation. The two records differ in type and in
// allocator: the inner arrays of a match record belong to mem_, a mask record is wholly from
// calloc.
int SubfuncFeatureMatch::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  if (output_mode_ == 0) FreeMatchRecord(static_cast<qvpipe_output_oc_t*>(record));
  if (output_mode_ == 1) FreeMaskRecord(static_cast<qvpipe_output_os_t*>(record));
  return 0;
}

qvpipe_output_oc_t* SubfuncFeatureMatch::AllocMatchRecord() {
  auto* record = static_cast<qvpipe_output_oc_t*>(std::calloc(1, sizeof(qvpipe_output_oc_t)));
  if (record == nullptr) return nullptr;
  record->service_type = kMatchServiceType;
  record->meta_attr =
      static_cast<qvpipe_oc_object_t*>(mem_.Calloc(sizeof(qvpipe_oc_object_t) * kMaxEntries));
  bool complete = record->meta_attr != nullptr;
  // Stops at the first failed allocation and hands the part-built record to FreeMatchRecord. That
  // relies on the arrays coming zeroed, so that slots not reached yet read as null.
  for (int32_t i = 0; complete && i < kMaxEntries; ++i) {
    qvpipe_oc_object_t& entry = record->meta_attr[i];
    entry.attr_array = static_cast<void**>(mem_.Calloc(sizeof(void*) * kEntryAttrs));
    complete = entry.attr_array != nullptr;
    for (int32_t k = 0; complete && k < kEntryAttrs; ++k) {
      entry.attr_array[k] = mem_.NewMultiAttr(0);
      complete = entry.attr_array[k] != nullptr;
    }
  }
  if (!complete) {
    FreeMatchRecord(record);
    return nullptr;
  }
  return record;
}

void SubfuncFeatureMatch::FreeMatchRecord(qvpipe_output_oc_t* record) {
  // Walks all kMaxEntries slots and not obj_num, since Process changes obj_num with each frame
  // while the allocation stays the same.
  for (int32_t i = 0; record->meta_attr != nullptr && i < kMaxEntries; ++i) {
    void** attrs = record->meta_attr[i].attr_array;
    for (int32_t k = 0; attrs != nullptr && k < kEntryAttrs; ++k) mem_.FreeMultiAttr(attrs[k]);
    mem_.Free(attrs);
  }
  mem_.Free(record->meta_attr);
  std::free(record);
}

qvpipe_output_os_t* SubfuncFeatureMatch::AllocMaskRecord() {
  auto* record = static_cast<qvpipe_output_os_t*>(std::calloc(1, sizeof(qvpipe_output_os_t)));
  auto* mask = static_cast<qvpipe_seg_mask_t*>(std::calloc(1, sizeof(qvpipe_seg_mask_t)));
  auto* table = static_cast<qvpipe_type_map_t*>(std::calloc(1, sizeof(qvpipe_type_map_t)));
  // The buffer is sized once from the configured mask, and WriteMask later copies exactly height
  // times width bytes into it, so neither may change in between. Sizes of zero or less still get
  // one byte, which keeps a null pointer meaning failure.
  const size_t mask_bytes =
      mask_height_ > 0 && mask_width_ > 0
          ? static_cast<size_t>(mask_height_) * static_cast<size_t>(mask_width_)
          : 0;
  auto* pixels = static_cast<uint8_t*>(std::calloc(mask_bytes > 0 ? mask_bytes : 1, 1));
  auto* entries = static_cast<qvpipe_type_map_entry_t*>(
      std::calloc(kMaxTableClasses, sizeof(qvpipe_type_map_entry_t)));
  if (record == nullptr || mask == nullptr || table == nullptr || pixels == nullptr ||
      entries == nullptr) {
    std::free(entries);
    std::free(pixels);
    std::free(table);
    std::free(mask);
    std::free(record);
    return nullptr;
  }
  mask->data = pixels;
  mask->stride = mask_width_;
  table->size = 128;
  table->struct_type = QVPIPE_TYPE_MAP_KIND;
  table->entries = entries;
  record->size = 128;
  record->struct_type = QVPIPE_STRUCT_TYPE_SEG;
  record->mask = mask;
  record->service_type = kMaskServiceWord;
  record->type_map = table;
  record->type_map_kind = QVPIPE_TYPE_MAP_KIND;
  return record;
}

void SubfuncFeatureMatch::FreeMaskRecord(qvpipe_output_os_t* record) {
  if (record->mask != nullptr) std::free(record->mask->data);
  std::free(record->mask);
  if (record->type_map != nullptr) std::free(record->type_map->entries);
  std::free(record->type_map);
  std::free(record);
}

// Builds a list sorted by sub_type with one item per sub_type; of duplicates, the first match in
// input order stays. Matches (sub_type 7, 0.9), (3, 0.8), (7, 0.5) give 3 with 0.8, then 7 with
// 0.9. The position in this list becomes the plane index in WriteMask, which is why the order has
// to be fixed.
std::vector<SubfuncFeatureMatch::TileClass> SubfuncFeatureMatch::TileClasses(
    const qvpipe_qbic_result_t& result) {
  std::vector<TileClass> classes;
  for (int32_t m = 0; result.matches != nullptr && m < result.ResultFeatrueNumber; ++m) {
    const qvpipe_qbic_match_t& match = result.matches[m];
    const auto at = std::lower_bound(
        classes.begin(), classes.end(), match.sub_type,
        [](const TileClass& known, int32_t sub_type) { return known.sub_type < sub_type; });
    if (at != classes.end() && at->sub_type == match.sub_type) continue;
    classes.insert(at, TileClass{match.obj_type, match.sub_type, match.similarity});
  }
  // Plane indices end up in an 8-bit matrix, so 255 classes use indices 0 to 254. The list is
  // sorted, so the cut drops the highest sub_type values.
  if (classes.size() > kMaxTileClasses) classes.resize(kMaxTileClasses);
  return classes;
}

// Tiles are numbered row by row, and the rectangle is the tile's place in the full image. With
// grid_ 3, tile 5 is column 2, row 1, giving left 128, top 64, right 192, bottom 128. grid_ is at
// least 1 here, because Process calls this only when there is a tile.
void SubfuncFeatureMatch::WriteBestMatch(int32_t tile, const qvpipe_qbic_match_t& best,
                                         qvpipe_output_oc_t* out) {
  qvpipe_oc_object_t& entry = out->meta_attr[tile];
  const int32_t column = tile % grid_;
  const int32_t row = tile / grid_;
  entry.rect.left = static_cast<int16_t>(kTileSize * column);
  entry.rect.top = static_cast<int16_t>(kTileSize * row);
  entry.rect.right = static_cast<int16_t>(kTileSize * (column + 1));
  entry.rect.bottom = static_cast<int16_t>(kTileSize * (row + 1));
  entry.attr_num = 4;
  const int32_t values[4] = {best.obj_type, best.sub_type, best.obj_id_in_db, best.db_id};
  for (int32_t k = 0; k < 4 && entry.attr_array != nullptr; ++k) {
    auto* attr = static_cast<qvpipe_attr_multi_sint32_t*>(entry.attr_array[k]);
    if (attr == nullptr) continue;
    attr->size = QVPIPE_ATTR_MULTI_SINT32_SIZE;
    attr->struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
    attr->length = 1;
    attr->value_limit = kMatchLabels[k];
    if (attr->values != nullptr) attr->values[0] = values[k];
    // Only the sub_type attribute carries the similarity; the other three get 0. The float is
    // stored by memcpy, so its bits arrive unconverted whatever the element type of confs.
    if (attr->confs != nullptr) {
      const float confidence = kMatchLabels[k] == QVPIPE_ATTR_LABEL_CLASS ? best.similarity : 0.0f;
      std::memcpy(&attr->confs[0], &confidence, sizeof(float));
    }
  }
  OCR_FUNC_LOGD(
      "[%s] OBJ_ID[%d]: %f is the max similarity, set out obj_type: %d, sub_type: %d,"
      "obj_id_in_db: %d, db_id: %d, finish.\n",
      "Process", tile, static_cast<double>(best.similarity), best.obj_type, best.sub_type,
      best.obj_id_in_db, best.db_id);
}

// Shapes follow the current frame: scores are classes x grid x grid, the resized scores classes x
// mask height x mask width, and the argmax result a single 8-bit plane of mask size. Must run
// after class_count_ and grid_ are set.
int SubfuncFeatureMatch::PrepareMatrices() {
  const int sim_sizes[4] = {1, class_count_, grid_, grid_};
  int ret = QVOP_Matrix_SmartCreate2(&similarity_matrix_, 4, sim_sizes, nullptr, QVOP_MATRIX_32F,
                                     nullptr, nullptr, kMatrixFlag);
  if (ret == 0) {
    const int resize_sizes[4] = {1, class_count_, mask_height_, mask_width_};
    ret = QVOP_Matrix_SmartCreate2(&resize_matrix_, 4, resize_sizes, nullptr, QVOP_MATRIX_32F,
                                   nullptr, nullptr, kMatrixFlag);
  }
  if (ret == 0) {
    const int argmax_sizes[3] = {1, mask_height_, mask_width_};
    ret = QVOP_Matrix_SmartCreate2(&argmax_matrix_, 3, argmax_sizes, nullptr, QVOP_MATRIX_8U,
                                   nullptr, nullptr, kMatrixFlag);
  }
  if (ret != 0) {
    OCR_FUNC_LOGE("%s return error! code:%d\n", "QVOP_Matrix_SmartCreate2", ret);
    return ret;
  }
  if (mem_.handle() != nullptr) {
    QVOP_Matrix_AddMemHandle(similarity_matrix_, mem_.handle());
    QVOP_Matrix_AddMemHandle(resize_matrix_, mem_.handle());
    QVOP_Matrix_AddMemHandle(argmax_matrix_, mem_.handle());
  }
  return 0;
}

int SubfuncFeatureMatch::WriteMask(qvpipe_output_os_t* out) {
  // A frame with no tiles ends here with -1, as grid_ is then 0. The same empty frame succeeds in
  // mode 0.
  if (grid_ == 0 || class_count_ == 0 || mask_height_ <= 0 || mask_width_ <= 0) {
    OCR_FUNC_LOGE("[%s] grid %d, class num %d or mask %d x %d is empty !!!\n", "Process", grid_,
                  class_count_, mask_width_, mask_height_);
    return -1;
  }
  int ret = PrepareMatrices();
  if (ret != 0) return ret;
  QVOP_Matrix_Write(similarity_matrix_);
  auto* sim = static_cast<float*>(QVOP_Matrix_Ptr2(similarity_matrix_, nullptr));
  if (sim == nullptr) {
    OCR_FUNC_LOGE("%s return error! code:%d\n", "QVOP_Matrix_Ptr2", -1);
    return -1;
  }
  const size_t cells = static_cast<size_t>(grid_) * static_cast<size_t>(grid_);
  // Clears scores left from an earlier frame; planes beyond a tile's own class count must stay 0
  // for that tile.
  std::fill(sim, sim + cells * static_cast<size_t>(class_count_), 0.0f);
  for (size_t i = 0; i < tile_classes_.size(); ++i) {
    const std::vector<TileClass>& classes = tile_classes_[i];
    if (classes.empty()) continue;
    // Softmax over the tile's classes. Taking the largest similarity off first makes the biggest
    // term exp(0) = 1, so nothing overflows and sum is at least 1. For 0.9 and 0.2 the terms are 1
    // and about 0.497, giving about 0.67 and 0.33.
    float top = classes[0].similarity;
    for (const TileClass& c : classes) top = std::max(top, c.similarity);
    float sum = 0.0f;
    for (const TileClass& c : classes) sum += std::exp(c.similarity - top);
    // Planes lie one after another, each with one value per tile: on a 2 x 2 grid, tile 3 of class
    // 1 lands at 3 + 1 * 4 = 7.
    for (size_t k = 0; k < classes.size(); ++k)
      sim[i + k * cells] = std::exp(classes[k].similarity - top) / sum;
  }
  ret = QVIVS_ALG_Utils_MatrixResize(alg_utils_handle_, &similarity_matrix_, 1, &resize_matrix_, 0);
  if (ret < 0) {
    OCR_FUNC_LOGE(
        "%s return error! code:%d\n",
        "QVIVS_ALG_Utils_MatrixResize(this->alg_utils_handle_, &this->similarity_matrix_, "
        "1, &this->resize_matrix_, 0)",
        ret);
    return ret;
  }
  // Collapses the class planes so that each pixel holds the index of its highest score. As with
  // the resize, only a negative code counts as failure, whereas PrepareMatrices rejects any
  // nonzero one.
  ret = QVIVS_ALG_Utils_ArgMax(alg_utils_handle_, &resize_matrix_, 1, &argmax_matrix_, 1);
  if (ret < 0) {
    OCR_FUNC_LOGE("%s return error! code:%d\n",
                  "QVIVS_ALG_Utils_ArgMax(this->alg_utils_handle_, &this->resize_matrix_, 1, "
                  "&this->argmax_matrix_, 1)",
                  ret);
    return ret;
  }
  QVOP_Matrix_Read(argmax_matrix_);
  const auto* indices = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(argmax_matrix_, nullptr));
  qvpipe_seg_mask_t* mask = out->mask;
  if (indices == nullptr || mask == nullptr || mask->data == nullptr) {
    OCR_FUNC_LOGE("%s return error! code:%d\n", "QVOP_Matrix_Ptr2", -1);
    return -1;
  }
  mask->width = mask_width_;
  mask->height = mask_height_;
  mask->bits = kMaskBits;
  mask->stride = mask_width_;
  // One block copy is enough because the argmax rows are taken as tightly packed, matching the
  // stride set just above.
  std::memcpy(mask->data, indices,
              static_cast<size_t>(mask_width_) * static_cast<size_t>(mask_height_));

  qvpipe_type_map_t* table = out->type_map;
  if (table == nullptr || table->entries == nullptr) return 0;
  table->entry_num = std::min(class_count_, kMaxTableClasses);
  if (class_count_ != static_cast<int32_t>(mask_classes_.size()))
    OCR_FUNC_LOGW("[%s] Please check type num!!!\n", "Process");
  const size_t written = std::min(mask_classes_.size(), static_cast<size_t>(kMaxTableClasses));
  for (size_t k = 0; k < written; ++k) {
    qvpipe_type_map_entry_t& entry = table->entries[k];
    entry.key = static_cast<int32_t>(k);
    entry.value0 = mask_classes_[k].obj_type;
    entry.value1 = mask_classes_[k].sub_type;
    OCR_FUNC_LOGI("[%s] pixel_value:%d,coarse_type:%d,sub_type:%d\n", "Process", entry.key,
                  entry.value0, entry.value1);
  }
  return 0;
}

int SubfuncFeatureMatch::Process(const qvpipe::OperatorDataMap& input,
                                 qvpipe::OperatorDataMap& output) {
  void* tiles_record = nullptr;
  void* mask_record = nullptr;
  void* match_record = nullptr;
  if (!FindSingleStream(input, "oc_out", OtherKinds::kRefused, &tiles_record) ||
      !QbfmFindOutputs(output, "os_out", &mask_record, "oc_out", &match_record))
    return -2;
  const auto* tiles = static_cast<const qvpipe_output_oc_t*>(tiles_record);
  auto* mask_out = static_cast<qvpipe_output_os_t*>(mask_record);
  auto* match_out = static_cast<qvpipe_output_oc_t*>(match_record);
  if (tiles == nullptr) {
    OCR_FUNC_LOGE("[%s] Input oc_out is NULL !!!\n", "Process");
    return -2;
  }
  OCR_FUNC_LOGD("obj_num is: %d\n", tiles->obj_num);
  const int32_t tile_num = tiles->meta_attr == nullptr || tiles->obj_num < 0 ? 0 : tiles->obj_num;
  // Rounds down to the largest full square: 10 tiles give a grid of 3 with 9 cells, and in mode 1
  // the tenth tile is checked but not used.
  grid_ = static_cast<int32_t>(std::sqrt(static_cast<double>(tile_num)));
  const int32_t in_grid = grid_ * grid_;
  tile_classes_.assign(static_cast<size_t>(in_grid), {});
  mask_classes_.clear();
  for (int32_t i = 0; i < tile_num; ++i) {
    // In both modes each tile needs a result with at least one match. The first tile without one
    // ends the call, and entries written for earlier tiles stay in the record.
    const qvpipe_qbic_result_t* result = TileResult(tiles->meta_attr[i]);
    if (result == nullptr) {
      OCR_FUNC_LOGE("[%s] Custom Attr Pointer is NULL !!!", "Process");
      return -7002;
    }
    if (result->matches == nullptr) {
      OCR_FUNC_LOGE("[%s] QBIC result is NULL !!!", "Process");
      return -7002;
    }
    if (result->ResultFeatrueNumber <= 0) {
      OCR_FUNC_LOGE("[%s] Wrong number for ResultFeatrueNumber: %d\n", "Process",
                    result->ResultFeatrueNumber);
      return -1;
    }
    if (output_mode_ == 0 && match_out != nullptr && match_out->meta_attr != nullptr) {
      match_out->obj_num = std::min(tile_num, kMaxEntries);
      // The first match is taken as the best without comparing similarities, so the search result
      // has to arrive ordered.
      if (i < kMaxEntries) WriteBestMatch(i, result->matches[0], match_out);
    } else if (output_mode_ == 1 && mask_out != nullptr) {
      // Tiles beyond the square grid have no cell of the mask.
      if (i >= in_grid) continue;
      std::vector<TileClass>& classes = tile_classes_[static_cast<size_t>(i)];
      classes = TileClasses(*result);
      // Not reset between calls, so it only grows. It sets the number of score planes and must not
      // fall below the length of a tile's list, or WriteMask would write past the matrix.
      class_count_ = std::max(class_count_, static_cast<int32_t>(classes.size()));
      if (!classes.empty()) mask_classes_ = classes;
    } else {
      OCR_FUNC_LOGE("[%s] Please check out_mode or out pointer is null !!!\n", "Process");
      return -1;
    }
  }
  // Reached with zero tiles as well. The loop body has not run then, so obj_num must be set to 0
  // here.
  if (output_mode_ == 0 && match_out != nullptr && match_out->meta_attr != nullptr) {
    match_out->obj_num = std::min(tile_num, kMaxEntries);
    return 0;
  }
  if (output_mode_ != 1 || mask_out == nullptr) {
    OCR_FUNC_LOGE("[%s] Please check out_mode or out pointer is null !!!\n", "Process");
    return -1;
  }
  return WriteMask(mask_out);
}

}  // namespace subfunc_qbfm
