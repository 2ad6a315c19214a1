// Picture input: the block's entry, and the per-frame callback that turns
// what the host attached to a picture into extra graph inputs.
#include <chrono>
#include <cstring>
#include <mutex>

#include "handle_registry.h"
#include "qvai_api.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_time.h"
#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

constexpr unsigned int kMaxPicturesPerCall = 32;
constexpr char kFrameRectName[] = "integration_io_distribute.frame_rect";
constexpr char kMultiDataName[] = "integration_io_distribute.multidata_out";

// The function a picture names: that of its per-frame text configuration.
uint64_t PictureFuncType(const qvvis_pic_v2_tag& picture) {
  auto* ext = static_cast<const qvivs_pic_ext_tag*>(picture.extension);
  if (ext == nullptr || ext->version != QVIVS_PIC_EXT_VERSION || ext->frame_cfg == nullptr ||
      ext->frame_cfg->version != QVIVS_PIC_EXT_VERSION) {
    return 0;
  }
  return static_cast<uint64_t>(static_cast<int64_t>(ext->frame_cfg->func_type));
}

size_t SlotIndex(const TextAdapter& adapter, const qvvis_pic_v2_tag* slot) {
  return static_cast<size_t>(slot - adapter.picture_slots);
}

// The smallest sides the models' scaling takes for the picture's layout.
void SmallestSides(int32_t color_space, int32_t* width, int32_t* height) {
  switch (color_space) {
    case QVIVS_COLORSPACE_I420:
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      *width = *height = QVIVS_VDS_PICTURE_MIN_SIDE;
      return;
    case QVIVS_COLORSPACE_I422:
      *width = QVIVS_VDS_PICTURE_MIN_SIDE;
      *height = QVIVS_VDS_PICTURE_MIN_SIDE_ANY;
      return;
    default:
      *width = *height = QVIVS_VDS_PICTURE_MIN_SIDE_ANY;
  }
}

// False, with a line naming the picture and its size, for a picture the
// models would fail on after the call had reported it taken.
bool PictureLargeEnough(const qvvis_pic_v2_tag& picture) {
  int32_t width = 0, height = 0;
  SmallestSides(picture.color_space, &width, &height);
  if (picture.width >= width && picture.height >= height) return true;
  VDS_LOG(ERROR) << "picture too small, cameraid:" << picture.camera_id
                 << ", index:" << picture.index << ", width:" << picture.width
                 << ", height:" << picture.height << ", color_space:" << picture.color_space
                 << ", smallest width:" << width << ", smallest height:" << height;
  return false;
}

void LogPicture(unsigned int count, const qvvis_pic_v2_tag& picture) {
  VDS_LOG(INFO) << "ProcessImage num:" << count << ", cameraid:" << picture.camera_id
                << ", index:" << picture.index << ", width:" << picture.width
                << ", height:" << picture.height << ", stride:" << picture.stride
                << ", color_space:" << picture.color_space << ", uv_stride:" << picture.uv_stride;
}

// Schedule mode 1: the caller collects its own results.
// Waits for each of the count results in turn (more may already wait); a
// call that does not get them all gives back those it took.
int CollectResults(TextAdapter* adapter, unsigned int count, void** results) {
  const int wanted = static_cast<int>(count);
  auto** slots = reinterpret_cast<qvivs_vds_text_result_tag**>(results);
  const int got = TakeDoneResults(adapter, wanted, slots, adapter->result_wait_ms);
  if (got != wanted) {
    VDS_LOG(ERROR) << "get results fail.";
    if (got > 0) QVIVS_VDS_TEXT_ReleaseResults(adapter->handle_block, got, slots);
    for (int i = 0; i < wanted; ++i) results[i] = nullptr;
    return QVIVS_VDS_ERR_BUSY;
  }
  return 0;
}

// A call that found no picture slot in time: the slots it took but did not
// hand over go back to the queue, and the host gets back, through its
// release callback, every picture the framework did not receive.
int GiveUpWaiting(TextAdapter* adapter, qvvis_pic_v2_tag* const* pictures,
                  const qvvis_pic_v2_tag* const* slots, unsigned int handed, unsigned int taken,
                  unsigned int count) {
  VDS_LOG(ERROR) << "no picture slot within " << adapter->picture_wait_ms
                 << " ms, pictures given back:" << count - handed;
  for (unsigned int k = handed; k < taken; ++k) {
    QVIVS_SDK_Osa_QuePut(adapter->image_que, const_cast<qvvis_pic_v2_tag*>(slots[k]), -1);
  }
  qvvis_pic_v2_tag* back[kMaxPicturesPerCall] = {};
  for (unsigned int k = handed; k < count; ++k) back[k - handed] = pictures[k];
  CallHostRelease(adapter, back, static_cast<int>(count - handed));
  return QVIVS_VDS_ERR_BUSY;
}

// A busy host finds the queue empty thousands of times a second: the first
// time is logged, then at most once a second with the calls since.
void WarnImageQueEmpty(TextAdapter* adapter) {
  WarnThrottled(&adapter->empty_que_warning, "vds text image que is empty!");
}

// Rectangle copies must be sized without overflow and fit one allocation.
bool RectCountFits(int32_t count) {
  return count > 0 &&
         static_cast<uint64_t>(count) * sizeof(qvivs_text_rect_tag) <= QVIVS_SDK_MEMORY_MAX_SIZE;
}

void PrintTextPerFrameCfg(const qvvis_pic_v2_tag& picture, const qvivs_text_frame_cfg_tag& cfg) {
  VDS_LOG(INFO) << "text per frame cfg, cameraid:" << picture.camera_id
                << ", func type:" << cfg.func_type << ", obj state:" << cfg.obj_state
                << ", image watermark flag:" << cfg.image_watermark
                << ", num rects:" << cfg.rect_num;
  if (cfg.rects == nullptr || !RectCountFits(cfg.rect_num)) return;
  for (int32_t i = 0; i < cfg.rect_num; ++i) {
    if (cfg.rect_ids != nullptr) VDS_LOG(INFO) << "rect id:" << cfg.rect_ids[i];
    const qvivs_text_rect_tag& rect = cfg.rects[i];
    VDS_LOG(WARN) << " [" << rect.ul.x << "," << rect.ul.y << "]";
    VDS_LOG(WARN) << " [" << rect.lr.x << "," << rect.lr.y << "]";
  }
}

void DeleteRectRecord(qvpipe_rect_tag* record) {
  if (record->rects != nullptr) QVIVS_SDK_MemFree(record->rects);
  if (record->rect_ids != nullptr) QVIVS_SDK_MemFree(record->rect_ids);
  delete record;
}

// The configured rectangles of the picture; null (logged) when their copies
// cannot be sized or made.
std::shared_ptr<void> MakeRectRecord(const qvvis_pic_v2_tag& picture,
                                     const qvivs_text_frame_cfg_tag& cfg) {
  const size_t count = static_cast<size_t>(cfg.rect_num);
  if (cfg.rects == nullptr || !RectCountFits(cfg.rect_num)) {
    VDS_LOG(ERROR) << "invalid rect num:" << cfg.rect_num;
    return nullptr;
  }
  std::shared_ptr<qvpipe_rect_tag> record(new qvpipe_rect_tag(), &DeleteRectRecord);
  record->size = QVPIPE_RECT_SIZE;
  record->kind = 128;
  record->rect_num = cfg.rect_num;
  record->camera_id = picture.camera_id;
  record->rects =
      static_cast<qvivs_text_rect_tag*>(QVIVS_SDK_MemCalloc(count * sizeof(qvivs_text_rect_tag)));
  if (record->rects == nullptr) return nullptr;
  std::memcpy(record->rects, cfg.rects, count * sizeof(qvivs_text_rect_tag));
  if (cfg.rect_ids != nullptr) {
    record->rect_ids = static_cast<int32_t*>(QVIVS_SDK_MemCalloc(count * sizeof(int32_t)));
    if (record->rect_ids == nullptr) return nullptr;
    std::memcpy(record->rect_ids, cfg.rect_ids, count * sizeof(int32_t));
  }
  return record;
}

void DeleteTextInput(qvivs_input_tag* input) {
  VDS_LOG(INFO) << "release multidata_out mem.";
  qvivs_input_data_tag* data = input->data;
  if (input->num_frame == 1 && data != nullptr && data->type == QVIVS_INPUT_DATA_TYPE_TEXT_RECORD) {
    qvivs_input_text_tag* text = data->text;
    if (text != nullptr) {
      qvivs_input_string_tag* string = text->string;
      if (string != nullptr) {
        if (string->length > 0 && string->text != nullptr) QVIVS_SDK_MemFree(string->text);
        QVIVS_SDK_MemFree(string);
      }
      QVIVS_SDK_MemFree(text);
    }
    QVIVS_SDK_MemFree(data);
  } else {
    VDS_LOG(ERROR) << "multidata_out data is null.";
  }
  delete input;
}

// The text input of a language model from an extra-data entry of kind 7.
std::shared_ptr<void> MakeTextInput(const qvivs_extra_data_tag& entry) {
  std::shared_ptr<qvivs_input_tag> input(new qvivs_input_tag(), &DeleteTextInput);
  input->size = sizeof(qvivs_input_tag);
  input->num_frame = 1;
  auto* data =
      static_cast<qvivs_input_data_tag*>(QVIVS_SDK_MemCalloc(sizeof(qvivs_input_data_tag)));
  if (data == nullptr) return nullptr;
  input->data = data;
  data->size = sizeof(qvivs_input_data_tag);
  data->type = QVIVS_INPUT_DATA_TYPE_TEXT_RECORD;
  auto* text =
      static_cast<qvivs_input_text_tag*>(QVIVS_SDK_MemCalloc(sizeof(qvivs_input_text_tag)));
  if (text == nullptr) return nullptr;
  data->text = text;
  text->size = sizeof(qvivs_input_text_tag);
  const qvivs_extra_text_tag* source = entry.text;
  int32_t length = source != nullptr ? source->length : 0;
  if (source == nullptr || length <= 0 || source->text == nullptr) {
    VDS_LOG(ERROR) << "llm input text is null, length:" << length;
    return input;
  }
  auto* string =
      static_cast<qvivs_input_string_tag*>(QVIVS_SDK_MemCalloc(sizeof(qvivs_input_string_tag)));
  if (string == nullptr) return nullptr;
  text->string = string;
  string->size = sizeof(qvivs_input_string_tag);
  // A C string: the bytes and a terminator.
  string->text = static_cast<char*>(QVIVS_SDK_MemCalloc(static_cast<size_t>(length) + 1));
  if (string->text == nullptr) return nullptr;
  std::memcpy(string->text, source->text, static_cast<size_t>(length));
  string->length = length;
  VDS_LOG(INFO) << "llm input text length:" << length;
  return input;
}

// The pictures of one call, counted out for their cameras (`camera_out`)
// from the detach check on, so that a detach of their camera waits for
// them and their results instead of taking the camera off under them. A
// picture the framework took is counted back by its frame release; every
// other one when the call returns.
class AcceptedPictures {
 public:
  explicit AcceptedPictures(TextAdapter* adapter) : adapter_(adapter) {}
  AcceptedPictures(const AcceptedPictures&) = delete;
  AcceptedPictures& operator=(const AcceptedPictures&) = delete;
  ~AcceptedPictures() {
    int32_t back[kMaxPicturesPerCall] = {};
    int count = 0;
    for (unsigned int i = 0; i < count_; ++i) {
      if (!with_framework_[i]) back[count++] = cameras_[i];
    }
    CountCameraOut(adapter_, back, count, CameraOut{-1, 0});
  }

  // Refuses the call while a camera of its pictures is being detached;
  // otherwise its pictures stay counted out. Counted before the check: a
  // detach marks its camera before it waits, so a call either sees the
  // mark or is counted when the detach looks.
  int Accept(qvvis_pic_v2_tag* const* pictures, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) cameras_[i] = pictures[i]->camera_id;
    count_ = count;
    CountCameraOut(adapter_, cameras_, static_cast<int>(count_), CameraOut{1, 0});
    bool refused = false;
    int32_t refused_camera = 0;
    {
      std::lock_guard<std::mutex> lock(adapter_->func_mutex);
      for (unsigned int i = 0; i < count && !refused; ++i) {
        refused = adapter_->detaching_cameras.count(cameras_[i]) != 0;
        refused_camera = cameras_[i];
      }
    }
    // Logged outside the mutex: the log may reach the host's writer.
    return refused ? LogDetachingRefusal(adapter_, refused_camera) : 0;
  }

  // The camera the call checked for picture i.
  int32_t camera(unsigned int i) const { return cameras_[i]; }
  // Picture i went to the framework.
  void ToFramework(unsigned int i) { with_framework_[i] = true; }

 private:
  TextAdapter* adapter_;
  unsigned int count_ = 0;
  int32_t cameras_[kMaxPicturesPerCall] = {};
  bool with_framework_[kMaxPicturesPerCall] = {};
};

// Hands the filled slots of pictures [first, first + count) to the
// framework. On failure every slot it did not wrap goes back to the image
// queue; the framework's code.
int HandOver(TextAdapter* adapter, const qvvis_pic_v2_tag* const* slots, unsigned int first,
             unsigned int count, AcceptedPictures* accepted) {
  qvai_interface_tag* table = adapter->qvai_handle;
  int ret = table->PutMultiImage(table, count, slots + first);
  if (ret != 0) VDS_LOG(ERROR) << " PutMultiImage fail:" << ret;
  for (unsigned int i = first; i < first + count; ++i) {
    // A slot the framework wrapped comes back through the frame release.
    if (ret == 0 || adapter->slot_wrapped[SlotIndex(*adapter, slots[i])].load() != 0) {
      accepted->ToFramework(i);
    } else {
      QVIVS_SDK_Osa_QuePut(adapter->image_que, const_cast<qvvis_pic_v2_tag*>(slots[i]), -1);
    }
  }
  return ret;
}

}  // namespace

void FillPictureEntries(qvivs_vds_text_handle_tag* block) {
  block->ProcessImageMulti = &HeldEntry<&QVIVS_VDS_TEXT_ProcessImageMulti>::Call;
}

// The schedule-mode-1 turn of a call: taken within a limit, given back when
// the call returns.
class CollectTurn {
 public:
  explicit CollectTurn(TextAdapter* adapter) : adapter_(adapter) {}
  CollectTurn(const CollectTurn&) = delete;
  CollectTurn& operator=(const CollectTurn&) = delete;
  ~CollectTurn() {
    if (!taken_) return;
    {
      std::lock_guard<std::mutex> lock(adapter_->collect_mutex);
      adapter_->collect_busy = false;
    }
    adapter_->collect_cv.notify_one();
  }
  bool Take(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(adapter_->collect_mutex);
    if (!adapter_->collect_cv.wait_for(lock, limit, [this] { return !adapter_->collect_busy; })) {
      return false;
    }
    adapter_->collect_busy = true;
    taken_ = true;
    return true;
  }

 private:
  TextAdapter* adapter_;
  bool taken_ = false;
};

int QVIVS_VDS_TEXT_ProcessImageMulti(qvivs_vds_text_handle_tag* block, unsigned int count,
                                     qvvis_pic_v2_tag* const* pictures, void** results) {
  TextAdapter* adapter = AdapterOfBlock(block);
  if (adapter == nullptr || count > kMaxPicturesPerCall) {
    VDS_LOG(ERROR) << "invalid param!";
    return -1;
  }
  // In schedule mode 1 the call holds its own results, so their slots
  // cannot come back before it returns.
  if (results != nullptr && adapter->schedule_mode == 1 &&
      count > static_cast<unsigned int>(adapter->que_length)) {
    VDS_LOG(ERROR) << "invalid param!";
    return -1;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (pictures == nullptr || pictures[i] == nullptr) {
      VDS_LOG(ERROR) << "invalid parameter(null pointer).";
      return -1;
    }
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (!PictureLargeEnough(*pictures[i])) return -1;
  }
  // Refused whole, before any camera is attached or any picture taken.
  AcceptedPictures accepted(adapter);
  if (accepted.Accept(pictures, count) != 0) return QVIVS_VDS_ERR_DETACHING;
  const bool collects = results != nullptr && adapter->schedule_mode == 1;
  CollectTurn collect_turn(adapter);
  if (collects && !collect_turn.Take(std::chrono::milliseconds(adapter->picture_wait_ms))) {
    VDS_LOG(ERROR) << "another schedule mode 1 call still running!";
    return QVIVS_VDS_ERR_BUSY;
  }
  for (unsigned int i = 0; i < count; ++i) {
    TextFuncUpdate update{};
    update.camera_id = accepted.camera(i);
    update.func_type = PictureFuncType(*pictures[i]);
    int ret = UpdateTextFunc(adapter, &update);
    if (ret == 0) ret = SetExtractFrameParams(adapter, update);
    // A detach that began since the check above (it waits for this call):
    // logged through the throttle.
    if (ret == QVIVS_VDS_ERR_DETACHING) return ret;
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
  }
  const qvvis_pic_v2_tag* slots[kMaxPicturesPerCall] = {};
  unsigned int handed = 0;  // slots before this one are with the framework
  for (unsigned int i = 0; i < count; ++i) {
    const qvvis_pic_v2_tag* picture = pictures[i];
    LogPicture(count, *picture);
    void* taken = nullptr;
    int ret = QVIVS_SDK_Osa_QueGet(adapter->image_que, &taken, 0);
    if (ret != 0) {
      WarnImageQueEmpty(adapter);
      // Slots come back only once their pictures went through the graph:
      // waiting while holding some that were never handed over would wait
      // for ever once a call needs more slots than are free.
      if (i > handed) {
        ret = HandOver(adapter, slots, handed, i - handed, &accepted);
        if (ret != 0) return ret;
        handed = i;
      }
      // Slots come back only as the host releases results: a host that
      // collects on this thread would wait here for ever.
      ret = QVIVS_SDK_Osa_QueGet(adapter->image_que, &taken, adapter->picture_wait_ms);
      if (ret != 0) return GiveUpWaiting(adapter, pictures, slots, handed, i, count);
    }
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      for (unsigned int k = handed; k < i; ++k) {
        QVIVS_SDK_Osa_QuePut(adapter->image_que, const_cast<qvvis_pic_v2_tag*>(slots[k]), -1);
      }
      return ret;
    }
    auto* slot = static_cast<qvvis_pic_v2_tag*>(taken);
    // The host's record is only read: the marks go on the copy.
    std::memcpy(slot, picture, sizeof(*slot));
    // The camera its count went out for, whatever the record says by now.
    slot->camera_id = accepted.camera(i);
    slot->owner = adapter;
    slot->size = QVVIS_PIC_V2_SIZE;
    adapter->slot_wrapped[SlotIndex(*adapter, slot)].store(0);
    slots[i] = slot;
  }
  int ret = HandOver(adapter, slots, handed, count - handed, &accepted);
  if (ret != 0) return ret;
  if (!collects) return 0;
  return CollectResults(adapter, count, results);
}

int TextPerFrameCb(void*, const void* record, qvai_frame_cfg_map_t* entries) {
  if (entries == nullptr) return 0;
  entries->clear();
  auto* picture = static_cast<const qvvis_pic_v2_tag*>(record);
  if (picture == nullptr) return 0;
  auto* adapter = static_cast<TextAdapter*>(picture->owner);
  if (adapter != nullptr && adapter->slot_wrapped != nullptr && picture >= adapter->picture_slots &&
      picture < adapter->picture_slots + adapter->que_length) {
    adapter->slot_wrapped[SlotIndex(*adapter, picture)].store(1);
  }
  auto* ext = static_cast<const qvivs_pic_ext_tag*>(picture->extension);
  if (ext == nullptr || ext->version != QVIVS_PIC_EXT_VERSION) return 0;
  const qvivs_text_frame_cfg_tag* cfg = ext->frame_cfg;
  if (cfg != nullptr && cfg->version == QVIVS_PIC_EXT_VERSION) {
    PrintTextPerFrameCfg(*picture, *cfg);
    if (cfg->rect_num <= 0) return 0;
    std::shared_ptr<void> rects = MakeRectRecord(*picture, *cfg);
    if (rects != nullptr) entries->emplace(kFrameRectName, std::move(rects));
  }
  if (ext->extra_data == nullptr || ext->extra_num <= 0) return 0;
  for (int32_t i = 0; i < ext->extra_num; ++i) {
    const qvivs_extra_data_tag* entry = ext->extra_data[i];
    if (entry == nullptr || entry->kind != QVIVS_EXTRA_DATA_LLM_TEXT) continue;
    std::shared_ptr<void> input = MakeTextInput(*entry);
    if (input != nullptr) entries->emplace(kMultiDataName, std::move(input));
    break;
  }
  return 0;
}

}  // namespace text_adapter
