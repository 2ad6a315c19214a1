// The filler of the creation parameter blocks: allocates a block and its
// pieces from the business operator's memory handle, fills them from the
// operator's information, the operator's state and its creation document,
// and hands the block out with a deleter that gives every piece back.
//
// A failure (bad document, failed allocation) leaves as an exception after
// everything allocated so far went back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "config_integer.h"
#include "distribute.h"
#include "qvivs_sdk_utils_log.h"
#include "tarn_alg_param_func.h"

namespace qvai {

using PieceRelease = std::function<void()>;

// Default initial record of the tba and mot blocks.
inline void FillInitParam(qvpipe_create_init_param_t* record, const void* init_param) {
  // The host's record is copied whole, so init_param must point to at least sizeof(*record)
  // readable bytes; none of the defaults below are mixed in.
  if (init_param != nullptr) {
    std::memcpy(record, init_param, sizeof(*record));
    return;
  }
  // Clearing first means that every word not set below, such as word[3], is 0.
  std::memset(record, 0, sizeof(*record));
  record->word[0] = 1920;
  record->word[1] = 1080;
  record->word[2] = 1920;
  record->word[4] = 12;
  record->word[11] = 2500;
}

// Frame depth of an operator: the handle's depth (per camera for a
// multi-camera operator); a picture-stream operator keeps one less, at
// least 1.
inline int32_t OperatorFrameDepth(const PipeInfo::OpInfo& info, const Business_Integration& op) {
  // A handle depth of 4 gives 3 here; a depth of 1 would give 0 and is raised to 1. The
  // subtraction is done in 64 bits so that it cannot wrap at the smallest 32-bit value.
  if (info.op_category == "sp") {
    const int64_t depth = std::max<int64_t>(static_cast<int64_t>(op.async_depth_) - 1, 1);
    const int32_t held = static_cast<int32_t>(std::min<int64_t>(depth, INT32_MAX));
    DIST_LOG(INFO) << "Create sp: set max_frame_depth:" << held;
    return held;
  }
  // With a depth of 4 and a camera limit of 8, a multi-camera operator gets 32 and any other gets
  // 4. There is no lower bound of 1 in this branch, so a depth of 0 stays 0.
  int64_t depth = op.async_depth_;
  if (info.support_multicam) depth *= op.graph_info_.max_camera_count;
  // The 64-bit product is clamped before it is narrowed: 100000 times 100000 becomes 2147483647
  // instead of a wrapped number.
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(depth, INT32_MAX), INT32_MIN));
}

// The extra byte holds the terminator, so a text of 5 characters takes 6 bytes and an empty one
// still yields a valid string. The copy belongs to the caller and goes back through FreePiece.
inline char* CopyText(Business_Integration* op, const std::string& text) {
  auto* copy = static_cast<char*>(op->AllocPiece(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The base part's own fields.
template <typename T>
std::enable_if_t<std::is_same<T, qvpipe_create_base_tag>::value, PieceRelease> fillbase(
    T* base, const PipeInfo::OpInfo& info, Business_Integration* op) {
  base->model_path = CopyText(op, info.model_dir);
  // The second copy can throw when the first already exists. No release function has been returned
  // yet at that point, so the first must be freed here.
  try {
    base->cfg_file_name = CopyText(op, info.op_conf_file);
  } catch (...) {
    op->FreePiece(base->model_path);
    base->model_path = nullptr;
    throw;
  }
  base->max_frame_depth = OperatorFrameDepth(info, *op);
  // Only a default: FillBaseFromJson runs later and replaces it when the document holds
  // max_obj_num. The frame depth has no such key there and keeps the value computed above.
  base->max_obj_num = 100;
  DIST_LOG(DEBUG) << "max_frame_depth" << base->max_frame_depth;
  // The pointers are read from the base part when the release runs, not now. The base part must
  // therefore still exist then, and its text pointers must not be redirected in between.
  return [base, op] {
    op->FreePiece(base->model_path);
    op->FreePiece(base->cfg_file_name);
  };
}

// Every other block: its base part with a platform configuration and a
// scene block.
template <typename T>
std::enable_if_t<!std::is_same<T, qvpipe_create_base_tag>::value, PieceRelease> fillbase(
    T* tag, const PipeInfo::OpInfo& info, Business_Integration* op) {
  // The base part is attached to the block at once, since the release function and
  // FillParamFromJson both reach it through tag->base.
  auto* base = static_cast<qvpipe_create_base_tag*>(op->AllocPiece(sizeof(qvpipe_create_base_tag)));
  tag->base = base;
  PieceRelease inner;
  try {
    base->platform_config_ptr = static_cast<qvop_nnx_platform_config_t*>(
        op->AllocPiece(sizeof(qvop_nnx_platform_config_t)));
    base->scene = static_cast<qvpipe_scene_block_t*>(op->AllocPiece(sizeof(qvpipe_scene_block_t)));
    // Naming the type selects the overload above, which fills the texts and limits. If it throws
    // it has already freed its own texts, so the handler below deals only with the three pieces
    // allocated here.
    inner = fillbase<qvpipe_create_base_tag>(base, info, op);
  } catch (...) {
    // All three frees run whichever step threw. After a failure of the first allocation neither
    // pointer has been assigned here, so this path depends on a new base part reading as null
    // pointers.
    op->FreePiece(base->scene);
    op->FreePiece(base->platform_config_ptr);
    op->FreePiece(base);
    tag->base = nullptr;
    throw;
  }
  // The order matters: inner reads the text pointers from the base part, and the next two lines
  // read theirs from it as well, so the base part goes last. The block itself must still be alive
  // throughout.
  return [tag, op, inner] {
    inner();
    op->FreePiece(tag->base->scene);
    op->FreePiece(tag->base->platform_config_ptr);
    op->FreePiece(tag->base);
  };
}

// The pieces particular to a block type; most have none.
template <typename T>
struct func {
  // Returns a callable that does nothing rather than an empty std::function, because the deleter
  // calls it without a test and an empty one would throw.
  PieceRelease fillexcept(T*, const void*, Business_Integration*) {
    return [] {};
  }
};

// This block type keeps its initial record and its capability record in two separate pieces, both
// freed by the returned function. The capability fields are filled later from the document.
template <>
struct func<qvpipe_create_tba_tag> {
  PieceRelease fillexcept(qvpipe_create_tba_tag* tag, const void* init_param,
                          Business_Integration* op) {
    tag->init_param =
        static_cast<qvpipe_create_init_param_t*>(op->AllocPiece(QVPIPE_CREATE_INIT_PARAM_SIZE));
    try {
      tag->pcapability = static_cast<qvpipe_create_tba_capability_t*>(
          op->AllocPiece(QVPIPE_CREATE_TBA_CAPABILITY_SIZE));
    } catch (...) {
      op->FreePiece(tag->init_param);
      tag->init_param = nullptr;
      throw;
    }
    // Writes sizeof(qvpipe_create_init_param_t) bytes, so QVPIPE_CREATE_INIT_PARAM_SIZE must be no
    // smaller than that type.
    FillInitParam(tag->init_param, init_param);
    return [tag, op] {
      op->FreePiece(tag->init_param);
      op->FreePiece(tag->pcapability);
    };
  }
};

// Here the initial record is a member of the block, so only mota_param is allocated and freed.
// With a single allocation there is nothing to undo when it fails.
template <>
struct func<qvpipe_create_mot_tag> {
  PieceRelease fillexcept(qvpipe_create_mot_tag* tag, const void* init_param,
                          Business_Integration* op) {
    tag->mota_param =
        static_cast<qvpipe_create_mota_param_t*>(op->AllocPiece(QVPIPE_CREATE_MOTA_PARAM_SIZE));
    FillInitParam(&tag->init_param, init_param);
    return [tag, op] { op->FreePiece(tag->mota_param); };
  }
};

// Three calibration buffers are allocated, then filled by the calibration handle. Without a usable
// handle the creation still goes on, with an error line in the log and the buffers left as
// allocated.
template <>
struct func<qvpipe_create_c3d_tag> {
  PieceRelease fillexcept(qvpipe_create_c3d_tag* tag, const void*, Business_Integration* op) {
    try {
      tag->calib0 = op->AllocPiece(QVPIPE_CREATE_CALIB0_SIZE);
      tag->calib1 = op->AllocPiece(QVPIPE_CREATE_CALIB1_SIZE);
      tag->calib2 = op->AllocPiece(QVPIPE_CREATE_CALIB2_SIZE);
    } catch (...) {
      Release(tag, op);
      throw;
    }
    auto* cali = static_cast<qvpipe_cali_handle_t*>(op->cali_ptr_);
    if (cali == nullptr) {
      QVIVS_SDK_Utils_LogPrint(0, 1, "[business_integration] ERROR  (%s|%d): cali_ptr_ is NULL\n",
                               "fillexcept", __LINE__);
    } else if (cali->fill_calib0 == nullptr || cali->fill_calib1 == nullptr ||
               cali->fill_calib2 == nullptr) {
      QVIVS_SDK_Utils_LogPrint(
          0, 1,
          "[business_integration] ERROR  (%s|%d): cali_ptr_ Func is NULL , Init Handle Cali "
          "failed .\n",
          "fillexcept", __LINE__);
    } else {
      // Reached only when all three functions are present, so the buffers are filled either all
      // together or not at all.
      cali->fill_calib1(cali, tag->calib1);
      cali->fill_calib2(cali, tag->calib2);
      cali->fill_calib0(cali, tag->calib0);
    }
    return [tag, op] { Release(tag, op); };
  }

 private:
  // Shared by the failure path and the normal release, so a buffer added to this block needs only
  // one more line here.
  static void Release(qvpipe_create_c3d_tag* tag, Business_Integration* op) {
    op->FreePiece(tag->calib0);
    op->FreePiece(tag->calib1);
    op->FreePiece(tag->calib2);
  }
};

inline void FillMotaParamFromJson(const nlohmann::json& value, qvpipe_create_mota_param_t* mota) {
  // The size is written before the shape of the value is tested, so it is set even when the
  // document holds no usable object. Keys that are absent leave their fields untouched.
  mota->size = QVPIPE_CREATE_MOTA_PARAM_SIZE;
  if (!value.is_object()) return;
  auto read = [&value](const char* key, int32_t* field) {
    if (value.contains(key)) *field = vds_config::ConfigInteger<int32_t>(value.at(key));
  };
  read("obj_class_num", &mota->obj_class_num);
  read("max_det_obj_num", &mota->max_det_obj_num);
  read("max_trk_obj_num", &mota->max_trk_obj_num);
  read("max_active_trk_obj_num", &mota->max_active_trk_obj_num);
  read("sensity", &mota->sensity);
}

inline void FillCapabilityFromJson(const nlohmann::json& value,
                                   qvpipe_create_tba_capability_t* capability) {
  capability->size = QVPIPE_CREATE_TBA_CAPABILITY_SIZE;
  if (!value.is_object()) return;
  auto read = [&value](const char* key, int32_t* field) {
    if (value.contains(key)) *field = vds_config::ConfigInteger<int32_t>(value.at(key));
  };
  read("max_ruleno", &capability->max_ruleno);
  read("max_alarmno", &capability->max_alarmno);
  read("max_od_objno", &capability->max_od_objno);
  read("max_ot_objno", &capability->max_ot_objno);
}

// Lays the creation document over the defaults that fillbase and fillexcept have set. With
// {"base":{"max_obj_num":50},"sensity":3}, an od block ends with 50 in place of the default 100
// and a sensity of 3.
template <typename T>
void Business_Integration::FillParamFromJson(T** block, const PipeInfo::OpInfo& info) {
  T* tag = *block;
  // Text that is not valid JSON makes parse throw, and FillParam then gives every piece back.
  nlohmann::json document = nlohmann::json::parse(business_utils_->GetCreateJson(info.op_name));
  // Must come before the fields are read, so that the platform configuration is built with the
  // replaced chip id.
  if (device_id_ != kNoDeviceId) ResetDeviceId(document);
  // A compile-time choice: the base type has no base member or extra fields, so the other branch
  // would not compile for it.
  if constexpr (std::is_same<T, qvpipe_create_base_tag>::value) {
    FillBaseFromJson(document, tag);
  } else {
    tag->size = sizeof(T);
    if (tag->base == nullptr) {
      std::fputs("must prepare mem for base!", stdout);
    } else if (document.is_object() && document.contains("base")) {
      FillBaseFromJson(document.at("base"), tag->base);
    }
    // Size and base have been dealt with by now; a document that is an array or a plain value
    // leaves all other fields at their defaults.
    if (!document.is_object()) return;
    if constexpr (std::is_same<T, qvpipe_create_od_tag>::value ||
                  std::is_same<T, qvpipe_md_create_tag>::value) {
      if (document.contains("sensity"))
        tag->sensity = vds_config::ConfigInteger<int32_t>(document.at("sensity"));
    }
    if constexpr (std::is_same<T, qvpipe_create_tba_tag>::value) {
      if (tag->pcapability == nullptr) {
        std::fputs("must prepare mem for TBA capability!", stdout);
      } else if (document.contains("pcapability")) {
        FillCapabilityFromJson(document.at("pcapability"), tag->pcapability);
      }
    }
    if constexpr (std::is_same<T, qvpipe_create_mot_tag>::value) {
      if (tag->mota_param == nullptr) {
        std::fputs("must prepare mem for mota_param!", stdout);
      } else if (document.contains("mota_param")) {
        FillMotaParamFromJson(document.at("mota_param"), tag->mota_param);
      }
      if (document.contains("sln_type"))
        tag->sln_type = vds_config::ConfigInteger<int32_t>(document.at("sln_type"));
    }
  }
}

// The deleter of a block of type T: the base pieces, the block's own
// pieces, then the block.
template <typename T>
struct BlockDeleter {
  // Both functions read their pointers out of the block, so they have to run before the block
  // itself is freed.
  PieceRelease base_release;
  PieceRelease extra_release;
  // Not an owning pointer: the operator object must outlive the last copy of the shared pointer.
  Business_Integration* op;
  void operator()(void* block) const {
    base_release();
    extra_release();
    op->FreePiece(block);
  }
};

// Works in four steps: allocate the block, fill the base part, add the type's own pieces, then
// apply the document, which comes last so that its values win. The result is a shared_ptr<void>,
// so whoever reads it must know which T it was filled for.
template <typename T>
std::shared_ptr<void> Business_Integration::FillParam(const PipeInfo::OpInfo& info,
                                                      const void* init_param) {
  DIST_LOG(INFO) << "FillParam" << info.op_name;
  T* tag = static_cast<T*>(AllocPiece(sizeof(T)));
  PieceRelease base_release;
  PieceRelease extra_release;
  // Each level undoes only the steps that were completed. If the document is bad, the extra pieces
  // go first, then the base pieces, and the outer handler frees the block; if fillbase throws,
  // only the block is left to free.
  try {
    base_release = fillbase<T>(tag, info, this);
    try {
      extra_release = func<T>().fillexcept(tag, init_param, this);
    } catch (...) {
      base_release();
      throw;
    }
    try {
      FillParamFromJson<T>(&tag, info);
    } catch (...) {
      extra_release();
      base_release();
      throw;
    }
  } catch (...) {
    FreePiece(tag);
    throw;
  }
  // Should the shared state not be allocated, the deleter runs at once.
  return std::shared_ptr<void>(
      tag, BlockDeleter<T>{std::move(base_release), std::move(extra_release), this});
}

}  // namespace qvai
