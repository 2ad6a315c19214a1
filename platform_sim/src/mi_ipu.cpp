// MI_IPU part of the stand-in: device, channels, tensor buffers and invoke.
#include "platform_sim/mi_ipu.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>

#include "sim_state.h"

using platform_sim::Call;
using namespace platform_sim::detail;

namespace {

// Loads models into numbered channels, lends out their input and output buffers and computes the
// outputs on the host when a channel is invoked. A caller opens the device, creates a channel,
// gets both buffer lists, invokes with exactly those lists, puts them back, then destroys the
// channel and the device. The device and the channel table sit in the shared State under its
// mutex, while a channel's own mutex covers its buffers and a running invoke. Where both are held,
// the channel's is taken first. Calls that change the device, the channels or the lent buffers
// also rewrite a status text file.
constexpr int32_t ipu_err(uint32_t err_no) { return MI_SIM_ERR(MI_MODULE_ID_IPU, err_no); }

// Returns a shared pointer, so a channel erased from the table stays alive for a call that already
// holds it.
std::shared_ptr<Channel> find_channel_locked(State& s, uint32_t chn) {
  auto it = s.ipu.channels.find(chn);
  return it == s.ipu.channels.end() ? nullptr : it->second;
}

// Looks a channel up and uses up an injected failure, under the table lock.
int32_t lookup(uint32_t chn, Call call, std::shared_ptr<Channel>* out) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // The injection comes before the search, so an injected code is returned even for an unknown
  // channel. The table lock ends with this function: a caller that kept it while waiting for the
  // channel's mutex would reverse the lock order and could deadlock.
  if (int32_t code = take_injection(s, call)) return code;
  *out = find_channel_locked(s, chn);
  return *out ? 0 : ipu_err(MI_ERRNO_UNEXIST);
}

// Upper bound of one read. A model of 2621440 bytes arrives as the 64-byte header, two chunks of
// 1048576 and a last one of 524224.
constexpr uint32_t kModelReadChunk = 1u << 20;

// The buffer grows only as reads succeed: a corrupt header claiming far more
// than the caller holds fails at the first missing chunk instead of
// allocating everything it claims first.
bool read_model_via(MI_IPU_ReadFn read_fn, void* ctx, std::vector<uint8_t>* bytes) {
  uint8_t header[platform_sim::kModelHeaderSize];
  if (read_fn(header, 0, sizeof(header), ctx) != 0) return false;
  ModelHeader h;
  // total_size drives the loop below, so the header has to parse before anything more is
  // requested.
  if (!ParseHeader(header, sizeof(header), &h, nullptr)) return false;
  bytes->assign(header, header + sizeof(header));
  uint32_t offset = static_cast<uint32_t>(sizeof(header));
  while (offset < h.total_size) {
    // Capping n at the bytes left keeps offset from passing total_size, so the 32-bit sum cannot
    // wrap.
    const uint32_t n = std::min(kModelReadChunk, h.total_size - offset);
    bytes->resize(size_t{offset} + n);
    if (read_fn(bytes->data() + offset, offset, n, ctx) != 0) return false;
    offset += n;
  }
  return true;
}

bool read_model_file(const char* path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is the normal way out, so only bad() counts as an error. An empty
  // file therefore succeeds with no bytes and is left to ParseModel.
  return !in.bad();
}

uint64_t channel_bytes(const Channel& ch) {
  // Widened to 64 bits before the first addition, since a sum of 32-bit sizes could wrap. A model
  // of 1000 bytes with a 65536-byte variable buffer and two 64-byte tensors gives 66664, printed
  // as 10468 in the status file.
  uint64_t bytes = uint64_t{ch.model.header.total_size} + ch.model.header.var_buf_size;
  for (const auto& t : ch.model.inputs) bytes += t.layout.aligned_size;
  for (const auto& t : ch.model.outputs) bytes += t.layout.aligned_size;
  return bytes;
}

void fill_desc(const ModelTensor& t, MI_IPU_TensorDesc_t* d) {
  // Clearing the record first leaves unused shape words at 0 and ends the name with a NUL, because
  // the copy below moves only the name's characters. Neither copy checks a bound here: both rely
  // on the format's limits of 8 shape words and 255 characters.
  std::memset(d, 0, sizeof(*d));
  d->u32TensorDim = static_cast<uint32_t>(t.spec.shape.size());
  d->eElmFormat = t.spec.format;
  for (size_t i = 0; i < t.spec.shape.size(); ++i) d->u32TensorShape[i] = t.spec.shape[i];
  std::memcpy(d->name, t.spec.name.data(), t.spec.name.size());
  d->innerStride = t.spec.inner_stride;
  d->fScale = t.spec.scale;
  d->s64ZeroPoint = t.spec.zero_point;
  d->u32BufSize = t.layout.aligned_size;
}

void free_blocks_locked(State& s, std::vector<Block*>* blocks) {
  for (Block* b : *blocks) free_block_locked(s, b->phys);
  // The emptied list matters beyond the dangling pointers: MI_IPU_DestroyCHN counts what is still
  // in it as leaked.
  blocks->clear();
}

int32_t get_tensors(uint32_t chn, MI_IPU_TensorVector_t* list, bool input) {
  // Refused before lookup, so a null list does not use up an injected failure.
  if (!list) return ipu_err(MI_ERRNO_NULL_PTR);
  std::shared_ptr<Channel> ch;
  if (int32_t code =
          lookup(chn, input ? Call::kIpuGetInputTensors : Call::kIpuGetOutputTensors, &ch))
    return code;
  std::lock_guard<std::mutex> ch_lock(ch->mu);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  bool& out = input ? ch->inputs_out : ch->outputs_out;
  // Each side is lent once at a time; a second Get has to wait for the matching Put.
  if (out) return ipu_err(MI_ERRNO_BUSY);
  const auto& tensors = input ? ch->model.inputs : ch->model.outputs;
  std::vector<Block*>& blocks = input ? ch->inputs : ch->outputs;
  for (const ModelTensor& t : tensors) {
    Block* b = nullptr;
    if (int32_t code = alloc_block_locked(s, t.layout.aligned_size, &b)) {
      // All or nothing: the blocks already allocated go back and the flag stays false, so the
      // caller can try again.
      free_blocks_locked(s, &blocks);
      return code;
    }
    b->ipu_owned = true;
    // The caller receives the host address without calling MI_SYS_Mmap, so the mapping and its
    // cached flag are recorded here. MI_SYS_FlushInvCache accepts only ranges inside a mapped
    // block.
    b->mapped = true;
    b->cache = 1;
    blocks.push_back(b);
  }
  std::memset(list, 0, sizeof(*list));
  list->u32TensorCount = static_cast<uint32_t>(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    list->astArrayTensors[i].ptTensorBuffer[0] = blocks[i]->cpu;
    list->astArrayTensors[i].phyTensorAddr[0] = blocks[i]->phys;
  }
  out = true;
  write_status_locked(s);
  return 0;
}

// The list must repeat what Get returned in count, order and both addresses of each buffer;
// swapping two entries is enough to fail.
bool list_matches(const MI_IPU_TensorVector_t* list, const std::vector<Block*>& blocks) {
  if (!list || list->u32TensorCount != blocks.size()) return false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const MI_IPU_Tensor_t& t = list->astArrayTensors[i];
    if (t.ptTensorBuffer[0] != blocks[i]->cpu || t.phyTensorAddr[0] != blocks[i]->phys)
      return false;
  }
  return true;
}

int32_t put_tensors(uint32_t chn, const MI_IPU_TensorVector_t* list, bool input) {
  if (!list) return ipu_err(MI_ERRNO_NULL_PTR);
  std::shared_ptr<Channel> ch;
  if (int32_t code =
          lookup(chn, input ? Call::kIpuPutInputTensors : Call::kIpuPutOutputTensors, &ch))
    return code;
  std::lock_guard<std::mutex> ch_lock(ch->mu);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  bool& out = input ? ch->inputs_out : ch->outputs_out;
  std::vector<Block*>& blocks = input ? ch->inputs : ch->outputs;
  // A second Put fails on the flag, and a foreign or altered list fails on the comparison; in both
  // cases the lent blocks stay as they were.
  if (!out || !list_matches(list, blocks)) return ipu_err(MI_ERRNO_INVALID_PARAM);
  free_blocks_locked(s, &blocks);
  out = false;
  write_status_locked(s);
  return 0;
}

std::string default_status_path() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Process 1234 then gets /tmp/platform_sim_ipu_1234.status.
  std::string path = (dir && *dir) ? dir : "/tmp";
  return path + "/platform_sim_ipu_" + std::to_string(getpid()) + ".status";
}

// Process that chose the status path, written and read under the state mutex.
pid_t g_status_owner = 0;

// Only the process that made the file removes it (a forked child shares the path).
void remove_status_file() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.status_path.empty() && g_status_owner == getpid()) std::remove(s.status_path.c_str());
}

}  // namespace

namespace platform_sim::detail {

void write_status_locked(State& s) {
  // The path is chosen on first use and outlives a reset, because it sits outside s.ipu. That also
  // keeps the exit handler from being registered again.
  if (s.status_path.empty()) {
    s.status_path = default_status_path();
    g_status_owner = getpid();
    std::atexit(remove_status_file);
  }
  // The device total starts at the work size and grows by each channel's bytes. With a work size
  // of 0x100000 and one channel of 0x10468 the device line reads "0 110468 100000".
  uint64_t dev_bytes = s.ipu.device ? s.ipu.dev_attr[0] : 0;
  std::string body;
  char line[128];
  for (const auto& [id, ch] : s.ipu.channels) {
    const uint64_t bytes = channel_bytes(*ch);
    dev_bytes += bytes;
    // Channel ids are printed in hexadecimal like the sizes, so channel 10 appears as a.
    std::snprintf(line, sizeof(line), "ChnId current_buf_size\n%x %llx\n", id,
                  static_cast<unsigned long long>(bytes));
    body += line;
  }
  std::string text;
  std::snprintf(line, sizeof(line), "MaxChnNum EnChnNum\n%d %zu\n", MI_IPU_MAX_CHANNELS,
                s.ipu.channels.size());
  text += line;
  if (s.ipu.device) {
    std::snprintf(line, sizeof(line), "DevId current_buf_size work_size\n0 %llx %x\n",
                  static_cast<unsigned long long>(dev_bytes), s.ipu.dev_attr[0]);
    text += line;
  }
  // The channel lines were collected separately because the device line, which needs their sum,
  // comes before them.
  text += body;
  // Readers see the old or the new text, never half of one.
  const std::string tmp = s.status_path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  // The status file is best effort: when it cannot be opened, the calling operation still succeeds
  // and the former text stays.
  if (!f) return;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  // The temporary file lies in the same directory, which lets rename replace the old file in one
  // step.
  std::rename(tmp.c_str(), s.status_path.c_str());
}

void reset_ipu_locked(State& s) {
  // Replaces channels, counters, the invoke delay and the forced channel id together. No tensor
  // block is freed here, only the channels' pointers to them are dropped. The file is rewritten
  // only if a path was already chosen, so a reset alone creates none.
  s.ipu = IpuState{};
  if (!s.status_path.empty()) write_status_locked(s);
}

}  // namespace platform_sim::detail

namespace {

// Runs a loading step at the C boundary: no exception (an allocation that
// failed, or one from the caller's read callback) leaves the call.
template <typename Step>
int32_t load_guarded(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return ipu_err(MI_ERRNO_NO_MEM);
  } catch (...) {
    // An exception from the read callback ends up with the same code as a callback that reports
    // failure.
    return ipu_err(MI_ERRNO_BAD_MODEL);
  }
}

int32_t get_static_info(MI_IPU_ReadFn read_fn, void* ctx, MI_IPU_StaticInfo_t* info) {
  {
    // The inner scope releases the mutex before the callback runs, so the callback may itself make
    // calls that lock the state.
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (int32_t code = take_injection(s, Call::kIpuGetOfflineModeStaticInfo)) return code;
  }
  if (!read_fn || !info) return ipu_err(MI_ERRNO_NULL_PTR);
  uint8_t header[platform_sim::kModelHeaderSize];
  // Only the fixed-size header is read, and neither a device nor a channel is needed. info is
  // written only on success.
  if (read_fn(header, 0, sizeof(header), ctx) != 0) return ipu_err(MI_ERRNO_BAD_MODEL);
  ModelHeader h;
  if (!ParseHeader(header, sizeof(header), &h, nullptr)) return ipu_err(MI_ERRNO_BAD_MODEL);
  info->u32VariableBufferSize = h.var_buf_size;
  info->u32OfflineModelSize = h.total_size;
  return 0;
}

int32_t create_channel(uint32_t* chn, const MI_IPU_ChnAttr_t* attr, MI_IPU_ReadFn read_fn,
                       void* ctx) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (int32_t code = take_injection(s, Call::kIpuCreateChn)) return code;
    // Without a callback ctx is taken as a file path and must not be null; with one it is passed
    // through and may be null.
    if (!chn || !attr || (!read_fn && !ctx)) return ipu_err(MI_ERRNO_NULL_PTR);
    if (!s.ipu.device) return ipu_err(MI_ERRNO_NOT_READY);
  }
  // The model is read outside the lock: the callback is the caller's code.
  std::vector<uint8_t> bytes;
  const bool read = read_fn ? read_model_via(read_fn, ctx, &bytes)
                            : read_model_file(static_cast<const char*>(ctx), &bytes);
  if (!read) return ipu_err(MI_ERRNO_BAD_MODEL);
  auto channel = std::make_shared<Channel>();
  if (!ParseModel(std::move(bytes), &channel->model, nullptr)) return ipu_err(MI_ERRNO_BAD_MODEL);
  for (int i = 0; i < 3; ++i) channel->attr[i] = attr->au32Param[i];

  std::lock_guard<std::mutex> lock(s.mu);
  // Checked again because the device may have been destroyed while the model was being read
  // without the lock.
  if (!s.ipu.device) return ipu_err(MI_ERRNO_NOT_READY);
  // The limit applies to each channel alone; the variable buffers of several channels are not
  // added up.
  if (channel->model.header.var_buf_size > s.ipu.dev_attr[0]) return ipu_err(MI_ERRNO_NO_MEM);
  uint32_t id = 0;
  if (s.ipu.next_channel_id >= 0) {
    id = static_cast<uint32_t>(s.ipu.next_channel_id);
    // The forced id is used up even when it turns out to be taken, so the following create goes
    // back to the lowest free id. With 0, 1 and 3 in use that is 2.
    s.ipu.next_channel_id = -1;
    if (s.ipu.channels.count(id)) return ipu_err(MI_ERRNO_EXIST);
  } else {
    while (id < MI_IPU_MAX_CHANNELS && s.ipu.channels.count(id)) ++id;
    if (id == MI_IPU_MAX_CHANNELS) return ipu_err(MI_ERRNO_BUSY);
  }
  channel->id = id;
  s.ipu.channels.emplace(id, std::move(channel));
  *chn = id;
  write_status_locked(s);
  return 0;
}

}  // namespace

extern "C" {

int32_t MI_IPU_CreateDevice(const MI_IPU_DevAttr_t* attr, void* reserved, const char* firmware,
                            uint32_t reserved_size) {
  (void)reserved;
  (void)reserved_size;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kIpuCreateDevice)) return code;
  if (!attr) return ipu_err(MI_ERRNO_NULL_PTR);
  if (s.ipu.device) return ipu_err(MI_ERRNO_EXIST);
  s.ipu.device = true;
  s.ipu.dev_attr[0] = attr->u32MaxVariableBufSize;
  for (int i = 0; i < 3; ++i) s.ipu.dev_attr[i + 1] = attr->au32Param[i];
  // The path is only recorded; a null one becomes an empty string.
  s.ipu.firmware = firmware ? firmware : "";
  write_status_locked(s);
  return 0;
}

int32_t MI_IPU_DestroyDevice(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kIpuDestroyDevice)) return code;
  if (!s.ipu.device) return ipu_err(MI_ERRNO_UNEXIST);
  // Channels must be destroyed first, which keeps the table empty whenever the device is closed.
  if (!s.ipu.channels.empty()) return ipu_err(MI_ERRNO_BUSY);
  // Only the flag is cleared, so the attributes and firmware path of the last successful create
  // remain readable.
  s.ipu.device = false;
  write_status_locked(s);
  return 0;
}

int32_t MI_IPU_GetOfflineModeStaticInfo(MI_IPU_ReadFn read_fn, void* ctx,
                                        MI_IPU_StaticInfo_t* info) {
  return load_guarded([&] { return get_static_info(read_fn, ctx, info); });
}

int32_t MI_IPU_CreateCHN(uint32_t* chn, const MI_IPU_ChnAttr_t* attr, MI_IPU_ReadFn read_fn,
                         void* ctx) {
  return load_guarded([&] { return create_channel(chn, attr, read_fn, ctx); });
}

int32_t MI_IPU_DestroyCHN(uint32_t chn) {
  std::shared_ptr<Channel> ch;
  if (int32_t code = lookup(chn, Call::kIpuDestroyChn, &ch)) return code;
  // Invoke holds this mutex while it computes, so destruction waits for a running invoke before
  // its blocks are freed.
  std::lock_guard<std::mutex> ch_lock(ch->mu);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Between lookup and this point another thread may have destroyed the channel, or the id may
  // already name a new one. Comparing pointers rather than ids detects both.
  if (find_channel_locked(s, chn) != ch) return ipu_err(MI_ERRNO_UNEXIST);
  s.ipu.leaked_buffers += ch->inputs.size() + ch->outputs.size();
  free_blocks_locked(s, &ch->inputs);
  free_blocks_locked(s, &ch->outputs);
  // An Invoke or Put that found the channel earlier and waited for its mutex now sees nothing lent
  // out and fails with an invalid parameter.
  ch->inputs_out = ch->outputs_out = false;
  s.ipu.channels.erase(chn);
  write_status_locked(s);
  return 0;
}

int32_t MI_IPU_GetInOutTensorDesc(uint32_t chn, MI_IPU_InOutDesc_t* desc) {
  if (!desc) return ipu_err(MI_ERRNO_NULL_PTR);
  std::shared_ptr<Channel> ch;
  if (int32_t code = lookup(chn, Call::kIpuGetInOutTensorDesc, &ch)) return code;
  std::memset(desc, 0, sizeof(*desc));
  const Model& m = ch->model;  // immutable after creation
  desc->u32InputTensorCount = static_cast<uint32_t>(m.inputs.size());
  desc->u32OutputTensorCount = static_cast<uint32_t>(m.outputs.size());
  for (size_t i = 0; i < m.inputs.size(); ++i) fill_desc(m.inputs[i], &desc->astInputTensors[i]);
  for (size_t i = 0; i < m.outputs.size(); ++i) fill_desc(m.outputs[i], &desc->astOutputTensors[i]);
  return 0;
}

int32_t MI_IPU_GetInputTensors(uint32_t chn, MI_IPU_TensorVector_t* list) {
  return get_tensors(chn, list, true);
}
int32_t MI_IPU_GetOutputTensors(uint32_t chn, MI_IPU_TensorVector_t* list) {
  return get_tensors(chn, list, false);
}
int32_t MI_IPU_PutInputTensors(uint32_t chn, const MI_IPU_TensorVector_t* list) {
  return put_tensors(chn, list, true);
}
int32_t MI_IPU_PutOutputTensors(uint32_t chn, const MI_IPU_TensorVector_t* list) {
  return put_tensors(chn, list, false);
}

int32_t MI_IPU_Invoke(uint32_t chn, const MI_IPU_TensorVector_t* inputs,
                      const MI_IPU_TensorVector_t* outputs) {
  if (!inputs || !outputs) return ipu_err(MI_ERRNO_NULL_PTR);
  std::shared_ptr<Channel> ch;
  if (int32_t code = lookup(chn, Call::kIpuInvoke, &ch)) return code;
  State& s = state();
  uint32_t delay_us = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    delay_us = s.ipu.invoke_delay_us;
  }
  // Taken before the channel's mutex, so time spent waiting for another invoke on the same channel
  // counts as invoke time.
  const auto start = std::chrono::steady_clock::now();
  // Held through the computation and the delay: invokes on one channel run one after another,
  // while those on different channels can overlap.
  std::unique_lock<std::mutex> ch_lock(ch->mu);
  if (!ch->inputs_out || !ch->outputs_out || !list_matches(inputs, ch->inputs) ||
      !list_matches(outputs, ch->outputs))
    return ipu_err(MI_ERRNO_INVALID_PARAM);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Counted only after the lists matched, and from here on each path has to reach the decrement
    // near the end. Two channels running together raise the count to 2, and the maximum keeps that
    // value.
    s.ipu.max_invokes_inside = std::max(s.ipu.max_invokes_inside, ++s.ipu.invokes_inside);
  }
  // These buffers belong to the channel, so repeated invokes reuse their capacity; the channel's
  // mutex guards them.
  std::vector<std::vector<uint8_t>>& in_bytes = ch->in_bytes;
  std::vector<std::vector<uint8_t>>& out_bytes = ch->out_bytes;
  bool ran = true;
  try {
    in_bytes.resize(ch->inputs.size());
    for (size_t i = 0; i < ch->inputs.size(); ++i) {
      Block& b = *ch->inputs[i];
      in_bytes[i].resize(b.size);
      device_read(s, b, 0, in_bytes[i].data(), b.size);
    }
    RunModel(ch->model, in_bytes, &out_bytes, &ch->scratch);
  } catch (const std::bad_alloc&) {
    // Recorded rather than returned at once, so the count of running invokes is still lowered.
    ran = false;  // internal tensors of a large model on a host short of memory
  }
  if (ran) {
    for (size_t i = 0; i < ch->outputs.size(); ++i)
      device_write(*ch->outputs[i], 0, out_bytes[i].data(), out_bytes[i].size());
    ++ch->invokes;
  }
  // The delay is a minimum for the whole call, not an addition. With 5000 us set, 2 ms of work is
  // stretched to 5 ms, while 7 ms of work does not sleep at all.
  if (delay_us) std::this_thread::sleep_until(start + std::chrono::microseconds(delay_us));
  const uint64_t elapsed_ns = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
  platform_sim::InvokeRecord record;
  record.chn = chn;
  record.input_count = inputs->u32TensorCount;
  record.output_count = outputs->u32TensorCount;
  record.input_phys0 = inputs->u32TensorCount ? inputs->astArrayTensors[0].phyTensorAddr[0] : 0;
  ch_lock.unlock();
  std::lock_guard<std::mutex> lock(s.mu);
  --s.ipu.invokes_inside;
  // A run that failed for lack of memory leaves the invoke count, the summed time and the last
  // record unchanged.
  if (!ran) return ipu_err(MI_ERRNO_NO_MEM);
  ++s.ipu.invokes;
  s.ipu.invoke_ns += elapsed_ns;
  s.ipu.last_invoke = record;
  return 0;
}

const char* MI_IPU_SimStatusFilePath(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Makes the path exist even before a device is created.
  if (s.status_path.empty()) write_status_locked(s);
  // Points into the State's own string, so it stays usable after the lock is released only as long
  // as status_path is not reassigned.
  return s.status_path.c_str();
}

}  // extern "C"
