#include "handle_registry.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "vds_log.h"

namespace text_adapter {

namespace {

struct LiveBlock {
  TextAdapter* adapter = nullptr;
  int running = 0;  // entries inside
  bool closing = false;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable entry_left;
  std::map<const qvivs_vds_text_handle_tag*, LiveBlock> live;
  // Retired blocks stay reachable, so a leak check does not count them.
  std::vector<qvivs_vds_text_handle_tag*> retired;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // entries may run at exit
  return *registry;
}

}  // namespace

qvivs_vds_text_handle_tag* NewHandleBlock() {
  return static_cast<qvivs_vds_text_handle_tag*>(std::calloc(1, sizeof(qvivs_vds_text_handle_tag)));
}

void FreeHandleBlock(qvivs_vds_text_handle_tag* block) { std::free(block); }

void RegisterHandleBlock(qvivs_vds_text_handle_tag* block, TextAdapter* adapter) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.live[block].adapter = adapter;
}

void RetireHandleBlock(qvivs_vds_text_handle_tag* block) {
  if (block == nullptr) return;
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.live.erase(block) != 0) {
      block->adapter = nullptr;
      registry.retired.push_back(block);
      return;
    }
  }
  FreeHandleBlock(block);
}

qvivs_vds_text_handle_tag* BlockOfWord1(void* block_word1) {
  if (block_word1 == nullptr) return nullptr;
  // Address arithmetic only: a foreign pointer is never read.
  return reinterpret_cast<qvivs_vds_text_handle_tag*>(reinterpret_cast<uintptr_t>(block_word1) -
                                                      sizeof(void*));
}

EntryHold::EntryHold(const qvivs_vds_text_handle_tag* block) : block_(block) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.live.find(block);
    if (found != registry.live.end() && !found->second.closing) {
      ++found->second.running;
      adapter_ = found->second.adapter;
      return;
    }
    if (found != registry.live.end()) refusal_ = QVIVS_VDS_ERR_DESTROYING;
  }
  if (refusal_ == QVIVS_VDS_ERR_DESTROYING) {
    VDS_LOG(ERROR) << "handle is being destroyed!";
    return;
  }
  VDS_LOG(ERROR) << "invalid handle!";
}

EntryHold::~EntryHold() {
  if (adapter_ == nullptr) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.live.find(block_);
  if (found == registry.live.end()) return;
  if (--found->second.running == 0) registry.entry_left.notify_all();
}

CloseResult CloseHandleBlock(const qvivs_vds_text_handle_tag* block,
                             std::chrono::milliseconds limit, TextAdapter** adapter) {
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> lock(registry.mutex);
  auto found = registry.live.find(block);
  if (found == registry.live.end()) {
    lock.unlock();
    VDS_LOG(ERROR) << "invalid handle!";
    return CloseResult::kNotLive;
  }
  if (found->second.closing) {
    lock.unlock();
    VDS_LOG(ERROR) << "handle is being destroyed!";
    return CloseResult::kBeingClosed;
  }
  LiveBlock& live = found->second;
  live.closing = true;
  if (!registry.entry_left.wait_for(lock, limit, [&] { return live.running == 0; })) {
    live.closing = false;
    const int running = live.running;
    lock.unlock();
    VDS_LOG(ERROR) << "handle still in use, running calls:" << running;
    return CloseResult::kEntriesRunning;
  }
  *adapter = live.adapter;
  return CloseResult::kClosing;
}

void ReopenHandleBlock(const qvivs_vds_text_handle_tag* block) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.live.find(block);
  if (found != registry.live.end()) found->second.closing = false;
}

}  // namespace text_adapter
