/*
 * Checks incoming pictures and data records, then wraps them as operator inputs. CheckInputV2
 * verifies that the camera is attached and enabled and, when its image information has changed,
 * stores the new values and appends a control option for each created operator that takes the
 * video-info command. DistributeInput builds one OperatorIO per picture or record through
 * AssembleIo or AssembleInputIo, then lets the host's pre-process callback accept or refuse it.
 * Host memory is not copied: shared pointers in the entries carry it, and their deleters call the
 * host's release callback through Func. Release callback and user pointer are captured when an
 * input is assembled.
 */
#include <cstdint>
#include <string>
#include <utility>

#include "distribute.h"

namespace qvai {

namespace {

constexpr char kFrameEntryName[] = "integration_io_distribute.frame";
constexpr char kMultidataEntryName[] = "integration_io_distribute.multidata_out";

// Names of the picture frame types a data record distributes.
const char* PictureEntryName(int32_t type) {
  // A null result means the type is not a plain picture; AssembleInputIo relies on it to fall
  // through to its UAV and RSI branches.
  switch (type) {
    case QVIVS_FRAME_TYPE_PIC:
      return kFrameEntryName;
    case QVIVS_FRAME_TYPE_PIC_FIRST:
      return "integration_io_distribute.first_pic";
    case QVIVS_FRAME_TYPE_PIC_SECOND:
      return "integration_io_distribute.second_pic";
    case QVIVS_FRAME_TYPE_PIC_THIRD:
      return "integration_io_distribute.third_pic";
    case QVIVS_FRAME_TYPE_DEEP_PIC:
      return "integration_io_distribute.deep_pic";
    default:
      return nullptr;
  }
}

// The data pointer of a frame entry (its fifth word, an 8-byte slot).
void* EntryData(const qvivs_input_data_tag& entry) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(entry.text_slot));
}

// The data type is the record's second word.
int32_t DataType(const qvivs_input_tag& input) { return static_cast<int32_t>(input.data_type); }

// Frame entries of a record; none for a non-positive count or no array.
int32_t FrameCount(const qvivs_input_tag& input) {
  return input.data == nullptr || input.num_frame < 0 ? 0 : input.num_frame;
}

// Moves the host's per-frame entries into the input in key order; their
// names move with them.
void AppendCfgEntries(qvai_frame_cfg_map_t& entries, qvpipe::OperatorIO& io) {
  // Map keys are const while they sit in the map, so walking it would copy each name. Extracting
  // the node makes the key movable. Taking begin() each time keeps the order, and the map is empty
  // afterwards.
  while (!entries.empty()) {
    auto node = entries.extract(entries.begin());
    io.entries.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
}

}  // namespace

// Runs as the deleter of the entries made by AssembleIo and AssembleInputIo, hence on whichever
// thread drops the last reference. With no callback registered the item is only logged about, not
// handed back.
void Business_Integration::Func(qvai_release_items_cb callback, void* user, void* item) {
  if (callback == nullptr) {
    DIST_LOG(WARN) << "func = nullptr!";
    return;
  }
  // The callback takes an array and a count, so a single item travels as an array of one. The
  // array lives on this stack frame: the host may keep the item's address but not the array's.
  void* items[1] = {item};
  callback(user, items, 1);
}

// Copies the picture's geometry into a fresh object owned by the queued option, so the option
// stays valid after the picture has gone back to the host. Each operator gets its own copy.
void Business_Integration::PushVideoInfoCtrl(std::vector<BusinessOpOption>& options,
                                             const std::string& op_name,
                                             const qvvis_pic_v2_tag& picture,
                                             int32_t /*camera_id*/) {
  auto info = std::make_shared<qvivs_video_info_tag>();
  info->width = picture.width;
  info->height = picture.height;
  info->stride = picture.stride;
  info->word3 = picture.word3;
  info->color_space = picture.color_space;
  info->uv_stride = picture.uv_stride;
  info->camera_id = picture.camera_id;
  info->rotate_flags = picture.rotate_flags;
  info->start_x = picture.start_x;
  info->start_y = picture.start_y;
  info->fps = picture.fps;
  AssembleOptionOp(options, BusinessOpOption::kOpCtrl, op_name, std::move(info), -1,
                   QVIVS_CMD_VIDEO_INFO);
}

// Tests run from cheapest to most specific: pointer, attached utilities, attached camera, enabled
// camera, changed image. The first three protect the later calls, which need a picture and
// business_utils_. Options are appended, not replaced, so the list overloads can collect those of
// several pictures.
qvpipe::Status Business_Integration::CheckInputV2(const qvvis_pic_v2_tag* picture,
                                                  std::vector<BusinessOpOption>& options,
                                                  bool& use_options) {
  // Set ahead of the first return, so the caller reads a defined value on the error paths too.
  use_options = true;
  if (picture == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "picture is nullptr");
  }
  if (business_utils_ == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kUnavailable, "please attach first!");
  }
  const int32_t camera_id = picture->camera_id;
  if (!business_utils_->IsCameraAttached(camera_id)) {
    return qvpipe::Status(qvpipe::StatusCode::kUnavailable, "please attach first!");
  }
  // Zero and negative results are both refused; only a positive one lets the picture through.
  if (business_utils_->CheckEnable(camera_id) <= 0) {
    return qvpipe::Status(qvpipe::StatusCode::kUnavailable,
                          "please enable camera:" + std::to_string(camera_id) + "first!");
  }
  // The usual exit for a steady stream: the picture is accepted and no option is queued.
  if (business_utils_->CheckImageInfo(*picture, camera_id) != BusinessUtils::kImageInfoChanged) {
    return qvpipe::Status();
  }
  DIST_LOG(DEBUG) << "camid : " << camera_id << "info change";
  // Stored before the operators are looked up, so a changed picture updates the image information
  // even when no operator takes the command.
  business_utils_->SetImageInfo(*picture, camera_id);
  for (const std::string& name : FindOpNameByCmd(QVIVS_CMD_VIDEO_INFO, camera_id)) {
    // A control option is queued only for an operator that exists already; for the others there is
    // just a log line.
    if (created_ops_.count(name) != 0) {
      DIST_LOG(DEBUG) << "CheckInputV2: " + name + " change info, now update video!";
      PushVideoInfoCtrl(options, name, *picture, camera_id);
    } else {
      DIST_LOG(DEBUG) << "CheckInputV2: " + name + " not created !";
    }
  }
  return qvpipe::Status();
}

// Reduces a record to its prime picture and checks that one with the picture overload. A record
// without a prime picture returns OK before any camera test, for example one whose only entry is
// of type QVIVS_FRAME_TYPE_RSI.
qvpipe::Status Business_Integration::CheckInputV2(const void* data,
                                                  std::vector<BusinessOpOption>& options,
                                                  bool& use_options) {
  use_options = true;
  if (data == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "data is nullptr");
  }
  const auto* input = static_cast<const qvivs_input_tag*>(data);
  if (DataType(*input) != QVIVS_INPUT_DATA_TYPE_FRAMES) {
    DIST_LOG(WARN) << "data type unknown";
    return qvpipe::Status();
  }
  const qvvis_pic_v2_tag* prime = TransInputToV2(input);
  if (prime == nullptr) return qvpipe::Status();
  return CheckInputV2(prime, options, use_options);
}

// Checks the pictures in order and stops at the first failure. With three pictures and a failing
// second, the third is not looked at and options still holds what the first one added. An empty
// list gives OK and no options.
qvpipe::Status Business_Integration::CheckInputV2(const PictureList& pictures,
                                                  std::vector<BusinessOpOption>& options,
                                                  bool& use_options) {
  use_options = true;
  // Cleared once here because the single-picture overload only appends.
  options.clear();
  for (const qvvis_pic_v2_tag* picture : pictures) {
    qvpipe::Status status = CheckInputV2(picture, options, use_options);
    if (!status.ok()) return status;
  }
  return qvpipe::Status();
}

qvpipe::Status Business_Integration::CheckInputV2(const DataList& data,
                                                  std::vector<BusinessOpOption>& options,
                                                  bool& use_options) {
  use_options = true;
  options.clear();
  // Each element is a const void*, which selects the record overload and its null test.
  for (const void* record : data) {
    qvpipe::Status status = CheckInputV2(record, options, use_options);
    if (!status.ok()) return status;
  }
  return qvpipe::Status();
}

// Finds the picture that stands for a record in the camera checks. The first matching entry wins:
// for PIC_FIRST, UAV, PIC with the UAV data set, the answer is the UAV frame's picture, as
// PIC_FIRST does not count. The pointer is borrowed from the record and must not be freed.
const qvvis_pic_v2_tag* Business_Integration::TransInputToV2(const qvivs_input_tag* input) {
  if (input == nullptr) return nullptr;
  const int32_t count = FrameCount(*input);
  for (int32_t i = 0; i < count; ++i) {
    const qvivs_input_data_tag& entry = input->data[i];
    if (entry.type == QVIVS_FRAME_TYPE_PIC || entry.type == QVIVS_FRAME_TYPE_PIC_SECOND) {
      return static_cast<const qvvis_pic_v2_tag*>(EntryData(entry));
    }
    // A UAV entry without data is passed over and the search goes on, whereas a picture entry ends
    // it whatever its pointer is.
    if (entry.type == QVIVS_FRAME_TYPE_UAV && EntryData(entry) != nullptr) {
      return static_cast<const qvivs_uav_frame_tag*>(EntryData(entry))->picture;
    }
  }
  DIST_LOG(INFO) << "qvivs_input_t num_frame" << input->num_frame << ", no prime frame! return null";
  return nullptr;
}

// Builds the input for one picture; the caller owns the returned object. The picture must not be
// null, since its fields are read without a test, and both DistributeInput overloads for pictures
// check that first.
qvpipe::OperatorIO* Business_Integration::AssembleIo(const qvvis_pic_v2_tag* picture) {
  // The host's entries first, so the list is sized once; they follow the
  // picture's entry all the same.
  qvai_frame_cfg_map_t entries;
  // A failing callback is not fatal: entries it wrote before failing are still appended below.
  if (frame_cfg_cb_ != nullptr && frame_cfg_cb_(frame_cfg_user_, picture, &entries) != 0) {
    DIST_LOG(WARN) << "distribute process per frame cfg by cb failed !";
  }
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = picture->camera_id;
  io->frame_id = picture->index;
  // One slot for the picture plus one per host entry, so three host entries reserve four and the
  // vector does not reallocate while it is filled.
  io->entries.reserve(1 + entries.size());
  // Local copies let the deleter work without this object and keep the callback that was
  // registered when the picture came in.
  const qvai_release_items_cb release = release_pic_cb_;
  void* const user = release_pic_user_;
  io->entries.emplace_back(kFrameEntryName,
                           std::shared_ptr<void>(const_cast<qvvis_pic_v2_tag*>(picture),
                                                 [release, user](void* item) {
                                                   Func(release, user, item);
                                                 }));
  AppendCfgEntries(entries, *io);
  return io;
}

// Builds the input for a record, which must not be null. Picture entries come first in record
// order, then the host's entries, and last the record itself, whose deleter hands everything back
// to the host.
qvpipe::OperatorIO* Business_Integration::AssembleInputIo(const qvivs_input_tag* input) {
  auto* io = new qvpipe::OperatorIO();
  const int32_t count = FrameCount(*input);
  for (int32_t i = 0; i < count; ++i) {
    const qvivs_input_data_tag& entry = input->data[i];
    void* data = EntryData(entry);
    if (const char* name = PictureEntryName(entry.type)) {
      if (data == nullptr) continue;
      const auto* picture = static_cast<const qvvis_pic_v2_tag*>(data);
      // Each entry that carries ids overwrites those of the one before, so the last wins: a
      // first_pic with index 7 followed by a second_pic with index 9 leaves frame_id 9.
      io->camera_id = picture->camera_id;
      io->frame_id = picture->index;
      // The pictures go back to the host with their record.
      io->entries.emplace_back(name, std::shared_ptr<void>(data, [](void*) {}));
    } else if (entry.type == QVIVS_FRAME_TYPE_UAV) {
      // UAV and RSI frames supply only the camera and frame ids. They get no entry of their own
      // and reach the operators through the record entry added at the end.
      const auto* frame = static_cast<const qvivs_uav_frame_tag*>(data);
      if (frame != nullptr && frame->picture != nullptr) {
        io->camera_id = frame->picture->camera_id;
        io->frame_id = frame->picture->index;
      } else {
        DIST_LOG(WARN) << "uav_frame not set";
      }
    } else if (entry.type == QVIVS_FRAME_TYPE_UAV_V2) {
      const auto* frame = static_cast<const qvivs_uav_frame_v2_tag*>(data);
      if (frame != nullptr) {
        io->camera_id = frame->camera_id;
        io->frame_id = frame->frame_id;
      } else {
        DIST_LOG(WARN) << "uav_frame_v2 not set";
      }
    } else if (entry.type == QVIVS_FRAME_TYPE_RSI) {
      const auto* frame = static_cast<const qvivs_rsi_frame_tag*>(data);
      if (frame != nullptr) {
        io->camera_id = frame->camera_id;
        io->frame_id = frame->frame_id;
      } else {
        DIST_LOG(WARN) << "rsi_frame not set";
      }
    }
  }
  if (frame_cfg_cb_ != nullptr) {
    qvai_frame_cfg_map_t entries;
    if (frame_cfg_cb_(frame_cfg_user_, input, &entries) != 0) {
      DIST_LOG(WARN) << "distribute process per frame cfg by cb failed !";
    }
    AppendCfgEntries(entries, *io);
  }
  // Records have their own release callback, separate from the one for single pictures.
  const qvai_release_items_cb release = release_data_cb_;
  void* const user = release_data_user_;
  // Of the entries built here, this is the only one whose deleter calls the host; the picture
  // entries above have empty deleters, so the record is not returned twice.
  io->entries.emplace_back(
      kMultidataEntryName,
      std::shared_ptr<void>(const_cast<qvivs_input_tag*>(input),
                            [release, user](void* item) { Func(release, user, item); }));
  return io;
}

// When the pre-process callback refuses the picture, the error status comes back with
// distribution.io still set, so the input stays with the caller, who must use or delete it.
qvpipe::Status Business_Integration::DistributeInput(const qvvis_pic_v2_tag* picture,
                                                     InputDistribution& distribution) {
  if (picture == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "picture is nullptr");
  }
  distribution.input_stream_names.assign(1, std::string());
  // The old pointer is overwritten without being deleted, so the distribution passed in must not
  // own an input yet.
  distribution.io = AssembleIo(picture);
  if (frame_pre_cb_ != nullptr && frame_pre_cb_(frame_pre_user_, picture, &distribution) != 0) {
    return qvpipe::Status(qvpipe::StatusCode::kUnavailable, "frame pre process failed");
  }
  return qvpipe::Status();
}

qvpipe::Status Business_Integration::DistributeInput(
    const PictureList& pictures, std::vector<InputDistribution>& distributions) {
  distributions.clear();
  for (const qvvis_pic_v2_tag* picture : pictures) {
    // The framework takes no input without its operator record.
    if (picture == nullptr) {
      // Inputs built before the null picture stay in the list: a null in third place returns the
      // error with two distributions for the caller to deal with.
      return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "picture is nullptr");
    }
    InputDistribution distribution;
    // A rejected picture is distributed all the same.
    DistributeInput(picture, distribution);
    distributions.push_back(std::move(distribution));
  }
  return qvpipe::Status();
}

// Unlike the picture list, a refused record ends the batch. For records A, B and C with B refused,
// the list holds A's input, B's is deleted and C's is not assembled.
qvpipe::Status Business_Integration::DistributeInput(
    const DataList& data, std::vector<InputDistribution>& distributions) {
  distributions.clear();
  for (const void* record : data) {
    if (record == nullptr) {
      return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "data is nullptr");
    }
    InputDistribution distribution;
    distribution.input_stream_names.assign(1, std::string());
    distribution.io = AssembleInputIo(static_cast<const qvivs_input_tag*>(record));
    if (frame_pre_cb_ != nullptr && frame_pre_cb_(frame_pre_user_, record, &distribution) != 0) {
      // Nobody else holds the rejected input: destroying it returns the
      // host's record once through its release callback.
      delete distribution.io;
      return qvpipe::Status(qvpipe::StatusCode::kUnavailable, "frame pre process failed");
    }
    distributions.push_back(std::move(distribution));
  }
  return qvpipe::Status();
}

}  // namespace qvai
