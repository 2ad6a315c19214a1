/*
 * Takes the host's inputs into the pipe. The business operator first checks an input, which may
 * also change operators, then turns it into records; a record passes the mask callback and frame
 * extraction before it becomes a packet and is put. The asynchronous entries return after the put,
 * while the synchronous one goes on to collect as many results as inputs. The handle mutex
 * serialises puts, though asynchronous ones skip it when disable_lock_ is set, and
 * input_book_mutex guards the bookkeeping they share. Records are owned here until a packet adopts
 * them, so an error before that destroys them.
 */
#include "qvai_input.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/timestamp.h"
#include "packet/packet.h"
#include "qvai_control.h"
#include "qvai_log.h"
#include "qvai_op_option.h"
#include "qvai_result.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_utils_mem.h"

namespace qvai {
namespace {

using PictureList = BusinessBase::PictureList;
using DataList = BusinessBase::DataList;

qvpipe::Status NoRecord() {
  return qvpipe::Status(qvpipe::StatusCode::kInternal,
                        "DistributeInput reported OK without an operator input record");
}

// Checks one input of any kind: the V2 check, then its options or the
// first-version check with its activations and the post-create-list step.
template <typename Input>
qvpipe::Status CheckInputAll(QVAI& object, const Input& input) {
  std::vector<BusinessOpOption> options;
  bool use_options = false;
  // The V2 check picks the path through use_options: with it, the options alone are processed;
  // without it, CheckInput supplies activations, handled one by one, and PostCreateListStep then
  // gets the whole list. A refusal at any step stops the input before it is distributed.
  qvpipe::Status status = object.business_op->CheckInputV2(input, options, use_options);
  if (!status.ok()) return status;
  {
    std::lock_guard<std::mutex> lock(object.input_book_mutex);
    object.pre_destroyed_cameras.clear();
  }
  if (use_options) return ProcessOpOption(object, options);
  std::vector<BusinessOpOption::OpActive> actives;
  status = object.business_op->CheckInput(input, actives);
  if (!status.ok()) return status;
  for (BusinessOpOption::OpActive& active : actives) {
    status = ProcessOpActive(object, active);
    if (!status.ok()) return status;
  }
  return PostCreateListStep(object, actives);
}

// The packet of one record; owns `io` from here on.
qvpipe::Packet MakePacket(qvpipe::OperatorIO* io, int32_t priority) {
  // Read before Adopt takes io, so nothing here touches the record after ownership has passed. The
  // cast wraps a negative id: -1 becomes 4294967295.
  const uint32_t frame_id = static_cast<uint32_t>(io->frame_id);
  const int32_t camera_id = io->camera_id;
  return qvpipe::Adopt(io)
      .SetFrameId(frame_id)
      .SetCameraId(camera_id)
      .SetPriority(priority)
      .SetTimestamp(qvpipe::Timestamp::NextGlobal());
}

// Mask hook, frame extraction and the camera set for one record.
qvpipe::Status PrepareRecord(QVAI& object, qvpipe::OperatorIO& io) {
  // Uncontended under the framework mutex; without it, overlapping inputs
  // share the mask information, the camera set and the ordinals.
  std::lock_guard<std::mutex> lock(object.input_book_mutex);
  // The host's mask callback runs with input_book_mutex held, and std::mutex is not recursive, so
  // the callback must not put into the same handle.
  qvpipe::Status status = MaskAlgFuncCallBack(object, io);
  if (!status.ok()) return status;
  status = ExtractFrameProcess(object, io);
  if (!status.ok()) return status;
  // A camera is entered only after both steps have succeeded.
  object.input_camera_set.insert(io.camera_id);
  return qvpipe::OkStatus();
}

struct PutList {
  std::vector<qvpipe::Packet> packets;
  bool busy = false;
};

template <typename Input>
qvpipe::Status DistributeSingle(QVAI& object, Input input) {
  InputDistribution record;
  qvpipe::Status status = object.business_op->DistributeInput(input, record);
  // Until adopted by a packet the record is ours: destroying it gives the
  // host its input back.
  std::unique_ptr<qvpipe::OperatorIO> owned(record.io);
  if (!status.ok()) return status;
  if (owned == nullptr) return NoRecord();
  status = PrepareRecord(object, *owned);
  if (!status.ok()) return status;
  // The one-packet list is kept per thread (no allocation per put), unless
  // a callback puts again from inside this put.
  thread_local PutList kept;
  std::vector<qvpipe::Packet> own;
  const bool reuse = !kept.busy;
  std::vector<qvpipe::Packet>& packets = reuse ? kept.packets : own;
  // Marks the list as taken for a put nested in PutData on this thread, which then uses its own
  // vector.
  kept.busy = true;
  packets.push_back(MakePacket(owned.release(), record.priority)
                        .SetBatchId(qvpipe::NextBatchId())
                        .SetBatchNum(1)
                        .SetBatchIndex(0));
  status = object.pipe->PutData(record.input_stream_names, packets);
  // Dropped here, not held by the thread until its next put.
  packets.clear();
  if (reuse) kept.busy = false;
  return status;
}

// Two passes are needed because a packet carries the size of its batch, which must be known before
// the first one is put. Records with groups 7, 0, 7 come out like this: the first and third share
// one batch id with number 2 and indexes 0 and 1, and the second gets an id of its own with number
// 1 and index 0.
template <typename List>
qvpipe::Status DistributeList(QVAI& object, const List& input) {
  std::vector<InputDistribution> records;
  qvpipe::Status status = object.business_op->DistributeInput(input, records);
  std::vector<std::unique_ptr<qvpipe::OperatorIO>> owned;
  owned.reserve(records.size());
  bool missing = false;
  for (const InputDistribution& record : records) {
    // The records are taken over before the status is looked at, so an error or a missing record
    // still destroys the others.
    owned.emplace_back(record.io);
    missing = missing || record.io == nullptr;
  }
  if (!status.ok()) return status;
  if (missing) return NoRecord();
  struct Group {
    uint64_t batch_id;
    uint32_t count;
    uint32_t next_index;
  };
  std::map<int32_t, Group> groups;
  for (const InputDistribution& record : records) {
    if (record.batch_group == 0) continue;
    auto found = groups.find(record.batch_group);
    if (found == groups.end()) {
      groups.emplace(record.batch_group, Group{qvpipe::NextBatchId(), 1, 0});
    } else {
      ++found->second.count;
    }
  }
  std::vector<qvpipe::Packet> packets;
  for (size_t i = 0; i < records.size(); ++i) {
    const InputDistribution& record = records[i];
    qvpipe::OperatorIO& io = *owned[i];
    status = PrepareRecord(object, io);
    if (!status.ok()) return status;
    qvpipe::Packet packet = MakePacket(owned[i].release(), record.priority);
    if (record.batch_group != 0) {
      Group& group = groups.at(record.batch_group);
      QVAI_LOG(INFO) << "DistributeInput" << "camera:" << packet.camera_id()
                     << "frame:" << packet.frame_id() << "set batch id:" << group.batch_id
                     << "num:" << group.count << "index:" << group.next_index;
      packet = std::move(packet)
                   .SetBatchId(group.batch_id)
                   .SetBatchNum(group.count)
                   .SetBatchIndex(group.next_index++);
    } else {
      packet = std::move(packet).SetBatchId(qvpipe::NextBatchId()).SetBatchNum(1).SetBatchIndex(0);
    }
    packets.clear();
    packets.push_back(std::move(packet));
    status = object.pipe->PutData(record.input_stream_names, packets);
    // Packets already put stay in the pipe; the records not yet sent are destroyed with owned.
    if (!status.ok()) return status;
  }
  return qvpipe::OkStatus();
}

template <typename Input>
qvpipe::Status CheckAndDistribute(QVAI& object, const Input& input) {
  qvpipe::Status status = CheckInputAll(object, input);
  if (!status.ok()) return status;
  return DistributeSingle(object, input);
}

template <typename Item>
qvpipe::Status CheckAndDistribute(QVAI& object, const std::vector<Item>& input) {
  qvpipe::Status status = CheckInputAll(object, input);
  if (!status.ok()) return status;
  return DistributeList(object, input);
}

// The common frame of the four asynchronous entries.
template <typename Build>
int RunAsyncEntry(qvai_interface_tag* table, Build build) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return kNullTableResult;
  // Taken before the mutex, so that DeInitialize also waits for calls still queued for it.
  ApiRunningGuard running(*object);
  if (object->sync_mode != 0) {
    // A host mistake, not a broken invariant: refused, the process goes on.
    const char* text =
        "execution mode is sync_mode, can not uses async interface, only use sync interface";
    QVAI_LOG(ERROR) << text;
    return static_cast<int>(qvpipe::StatusCode::kFailedPrecondition);
  }
  std::unique_lock<std::mutex> lock(object->mutex, std::defer_lock);
  if (object->disable_lock_ == 0) lock.lock();
  const qvpipe::Status status = build(*object);
  if (!status.ok()) {
    QVAI_LOG(ERROR) << status.ToString();
    return StatusToInt(status);
  }
  return 0;
}

qvpipe::Status NullArray() {
  return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument, "input array is null");
}

// A count of 0 is accepted even with a null array and gives an empty list, as null plus 0 is valid
// in C++. Null elements are not looked for; they reach the operator's checks as they are.
template <typename Item>
bool ToList(unsigned int count, const Item* const* items, std::vector<const Item*>& list) {
  if (count != 0 && items == nullptr) return false;
  list.assign(items, items + count);
  return true;
}

// Clears what the last callback left: entries pointed into a vector local to that call, and old
// names could otherwise show up with the next input. The name buffers must be complete, as
// MakeMaskInfo guarantees.
void ResetMaskInfo(qvai_mask_alg_info_tag& info) {
  info.frame = nullptr;
  info.name_count = 0;
  info.entry_count = 0;
  info.entries = nullptr;
  for (int i = 0; i < QVAI_MASK_NAME_CAPACITY; ++i) {
    std::memset(info.names[i], 0, QVAI_MASK_NAME_SIZE);
  }
}

// The mask information and its 64 name buffers from the handle's memory
// handle; null when the memory runs out.
bool MakeMaskInfo(QVAI& object) {
  auto mem = static_cast<qvivs_sdk_utils_mem_hdl>(object.mem_hndl);
  auto* info = static_cast<qvai_mask_alg_info_tag*>(
      QVIVS_SDK_Utils_Mem_CallocCpu(mem, sizeof(qvai_mask_alg_info_tag)));
  if (info == nullptr) return false;
  // Copes with a half-built record because the memory comes zeroed: a name not yet allocated is
  // null and skipped. As the deleter it keeps mem by value, so the memory handle must outlive
  // mask_info_owner.
  auto free_all = [mem](qvai_mask_alg_info_tag* record) {
    if (record->names != nullptr) {
      for (int i = 0; i < QVAI_MASK_NAME_CAPACITY; ++i) {
        if (record->names[i] != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem, record->names[i]);
      }
      QVIVS_SDK_Utils_Mem_FreeCpu(mem, record->names);
    }
    QVIVS_SDK_Utils_Mem_FreeCpu(mem, record);
  };
  info->names = static_cast<char**>(
      QVIVS_SDK_Utils_Mem_CallocCpu(mem, QVAI_MASK_NAME_CAPACITY * sizeof(char*)));
  bool complete = info->names != nullptr;
  for (int i = 0; complete && i < QVAI_MASK_NAME_CAPACITY; ++i) {
    info->names[i] = static_cast<char*>(QVIVS_SDK_Utils_Mem_CallocCpu(mem, QVAI_MASK_NAME_SIZE));
    complete = info->names[i] != nullptr;
  }
  if (!complete) {
    free_all(info);
    return false;
  }
  // Published only when complete, so a non-null mask_info has its full set of buffers.
  object.mask_info_owner = std::shared_ptr<qvai_mask_alg_info_tag>(info, free_all);
  object.mask_info = info;
  return true;
}

}  // namespace

int ProcessImage(qvai_interface_tag*) {
  QVAI_LOG(ERROR) << "fixme";
  return static_cast<int>(qvpipe::StatusCode::kUnimplemented);
}

int PutImage(qvai_interface_tag* table, const qvvis_pic_v2_tag* picture) {
  return RunAsyncEntry(table, [picture](QVAI& object) {
    return CheckAndDistribute(object, picture);
  });
}

int PutMultiImage(qvai_interface_tag* table, unsigned int count,
                  const qvvis_pic_v2_tag* const* pictures) {
  return RunAsyncEntry(table, [count, pictures](QVAI& object) {
    PictureList list;
    if (!ToList(count, pictures, list)) return NullArray();
    return CheckAndDistribute(object, list);
  });
}

int PutData(qvai_interface_tag* table, const void* data) {
  return RunAsyncEntry(table, [data](QVAI& object) { return CheckAndDistribute(object, data); });
}

int PutMultiData(qvai_interface_tag* table, unsigned int count, const void* const* data) {
  return RunAsyncEntry(table, [count, data](QVAI& object) {
    DataList list;
    if (!ToList(count, data, list)) return NullArray();
    return CheckAndDistribute(object, list);
  });
}

// Puts the inputs as one list, then fills results slot by slot until there are as many as inputs.
// The slots follow the order in which results are taken. With sync_mode set, finding no result is
// an error; otherwise the call waits on the semaphore and looks again.
int ProcessData(qvai_interface_tag* table, unsigned int* count, void** inputs, void** results) {
  QVAI* object = QvaiOfTable(table);
  if (object == nullptr) return kNullTableResult;
  ApiRunningGuard running(*object);
  if (count == nullptr || (*count != 0 && (inputs == nullptr || results == nullptr))) {
    QVAI_LOG(ERROR) << "ProcessData: null count, inputs or results";
    return kNullTableResult;
  }
  {
    // Set before the inputs go in, so no result of theirs can arrive while the flag is still off.
    std::lock_guard<std::mutex> lock(object->sync_get_mutex);
    object->sync_get = true;
  }
  const unsigned int wanted = *count;
  {
    // Taken whatever disable_lock_ says, and released before the wait so that other inputs can be
    // put meanwhile.
    std::lock_guard<std::mutex> lock(object->mutex);
    DataList list(inputs, inputs + wanted);
    const qvpipe::Status status = CheckAndDistribute(*object, list);
    if (!status.ok()) {
      QVAI_LOG(ERROR) << status.ToString();
      return StatusToInt(status);
    }
  }
  unsigned int k = 0;
  while (k < wanted) {
    QVAI_LOG(INFO) << "wait for result! now get result num :[" << k
                   << "] remain result num :[" << (wanted - k) << "]";
    // The semaphore drops posts beyond its cap: look before waiting, so a
    // result whose post was lost is still taken.
    unsigned int one = 1;
    int all_taken = 0;
    if (GetResult(*object, ResultKind::kCustom, &one, &results[k], &all_taken) == 0) {
      k += one;
      continue;
    }
    if (object->sync_mode != 0) {
      // Without workers nothing further arrives.
      QVAI_LOG(ERROR) << "ProcessData: no result for item " << k;
      return static_cast<int>(qvpipe::StatusCode::kInternal);
    }
    if (QVIVS_SDK_Osa_SemPend(object->policy_sem, -1) != 0) {
      QVAI_LOG(ERROR) << "ProcessData SemPend failed!";
      return static_cast<int>(qvpipe::StatusCode::kInternal);
    }
  }
  return 0;
}

// Spreads the taken frames evenly by taking an ordinal m when m * out_cnt / in_cnt, rounded down,
// steps up. With 5 in and 2 out, ordinals 1 to 5 give 0, 0, 1, 1, 2, so 3 and 5 are taken. The
// first test also catches an in_cnt of zero or less, so the division never sees zero; an out_cnt
// of 0 takes nothing.
bool ExtractFrameTakes(int64_t ordinal, int32_t in_cnt, int32_t out_cnt) {
  if (out_cnt < 0 || out_cnt >= in_cnt) return true;
  if (out_cnt == 0) return false;
  const int64_t m = ordinal >= 1 ? ordinal : 1;
  return (m * out_cnt) / in_cnt > ((m - 1) * out_cnt) / in_cnt;
}

// Does not drop a frame: it adds operator types to the record's bypass_op_types, and the record
// still goes on to the pipe.
qvpipe::Status ExtractFrameProcess(QVAI& object, qvpipe::OperatorIO& io) {
  if (object.extract_frame_table.empty()) return qvpipe::OkStatus();
  const int32_t camera = io.camera_id;
  auto entry = object.extract_frame_table.find(camera);
  if (entry == object.extract_frame_table.end()) {
    auto fallback = object.extract_frame_table.find(-1);
    if (fallback == object.extract_frame_table.end()) return qvpipe::OkStatus();
    // The entry under -1 is a template: a camera without an entry gets its own copy on first
    // sight, so that its frames are counted separately.
    const ExtractFrameState copy = fallback->second;
    entry = object.extract_frame_table.emplace(camera, copy).first;
  }
  ExtractFrameState& state = entry->second;
  const int64_t n = ++state.frame_ordinal;
  const auto& configs = state.op_type_configs;
  // A single config under the empty key stands for the whole op_type_set; beside other keys the
  // loop below skips an empty one.
  if (configs.size() == 1 && configs.begin()->first.empty()) {
    const qvpipe::ExtractFrameConfig& all = configs.begin()->second;
    if (!all.enable() || ExtractFrameTakes(n, all.in_cnt(), all.out_cnt())) {
      return qvpipe::OkStatus();
    }
    {
      std::lock_guard<std::mutex> lock(io.mutex);
      io.bypass_op_types.insert(object.op_type_set.begin(), object.op_type_set.end());
    }
    QVAI_LOG(INFO) << "bypass frame, CID:" << camera << "FID:" << io.frame_id << "all op_type";
    return qvpipe::OkStatus();
  }
  for (const auto& config : configs) {
    if (config.first.empty() || !config.second.enable()) continue;
    if (ExtractFrameTakes(n, config.second.in_cnt(), config.second.out_cnt())) continue;
    {
      std::lock_guard<std::mutex> lock(io.mutex);
      io.bypass_op_types.insert(config.first);
    }
    QVAI_LOG(INFO) << "bypass frame, CID:" << camera << "FID:" << io.frame_id
                   << "op_type:" << config.first;
  }
  return qvpipe::OkStatus();
}

// Shows the host the record's entries and stores the names it writes back in the record. mask_info
// is made on first use and then reused, so calls must not overlap; the lock in PrepareRecord sees
// to that.
qvpipe::Status MaskAlgFuncCallBack(QVAI& object, qvpipe::OperatorIO& io) {
  if (object.mask_alg_cb == nullptr) return qvpipe::OkStatus();
  if (object.mask_info == nullptr && !MakeMaskInfo(object)) {
    return qvpipe::Status(qvpipe::StatusCode::kResourceExhausted, "mask info alloc failed!");
  }
  qvai_mask_alg_info_tag& info = *object.mask_info;
  std::vector<qvai_mask_entry_tag> entries;
  void* frame = nullptr;
  {
    std::lock_guard<std::mutex> lock(io.mutex);
    entries.reserve(io.entries.size());
    for (const qvpipe::OperatorIO::Entry& entry : io.entries) {
      // The part after the last dot is what counts: "a.b.frame" is taken as the frame. One name
      // without a dot refuses the whole input.
      const size_t dot = entry.first.rfind('.');
      if (dot == std::string::npos) {
        ResetMaskInfo(info);
        return qvpipe::Status(qvpipe::StatusCode::kInternal, " there are no inputs info \n");
      }
      entries.push_back(qvai_mask_entry_tag{entry.first.c_str(), entry.second.get()});
      if (entry.first.compare(dot + 1, std::string::npos, "frame") == 0) {
        frame = entry.second.get();
      }
    }
  }
  if (entries.empty()) {
    QVAI_LOG(WARN) << "there is no frame in metabuf pls check";
    return qvpipe::OkStatus();
  }
  info.frame = frame;
  // Capacity going in, names written coming out. A callback that writes none must set 0: left
  // alone, the value would make the loop below add the empty string from the zeroed buffers.
  info.name_count = QVAI_MASK_NAME_CAPACITY;
  info.entry_count = static_cast<int32_t>(entries.size());
  info.entries = entries.data();
  object.mask_alg_cb(object.mask_alg_user, &info);
  // The callback reports how many names it wrote: never more than offered,
  // and no name longer than its buffer.
  int32_t written = info.name_count;
  if (written < 0) written = 0;
  if (written > QVAI_MASK_NAME_CAPACITY) written = QVAI_MASK_NAME_CAPACITY;
  {
    std::lock_guard<std::mutex> lock(io.mutex);
    for (int32_t i = 0; i < written; ++i) {
      const char* name = info.names[i];
      // strnlen allows a name that fills its buffer without a terminator, and the copy is needed
      // because the buffers are wiped below.
      io.names.emplace(std::string(name, strnlen(name, QVAI_MASK_NAME_SIZE)), 0);
    }
  }
  ResetMaskInfo(info);
  return qvpipe::OkStatus();
}

}  // namespace qvai
