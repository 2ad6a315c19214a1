#include "handle_registry.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

constexpr char kInvalidHandle[] = "invalid handle!";
constexpr char kBeingDestroyed[] = "handle is being destroyed!";

struct LiveBlock {
  TextAdapter* adapter = nullptr;
  int running = 0;  // entries inside
  // Set by a destroy: no new entry runs on the block.
  bool refuses_entries = false;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable entry_left;
  std::map<const qvivs_vds_text_handle_tag*, LiveBlock> live;
  // Retired blocks stay reachable, so a leak check does not count them;
  // each keeps the throttle of its refusals.
  std::map<const qvivs_vds_text_handle_tag*, std::unique_ptr<LogThrottle>> retired;
  // Refusals of blocks the library never made.
  LogThrottle foreign_refusal;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // entries may run at exit
  return *registry;
}

// A refusal decided under the registry mutex, logged after it (a host's
// log writer may call an entry).
struct Refusal {
  bool due = false;
  uint64_t since = 0;
  const char* text = kInvalidHandle;
  void Log() const {
    if (due) LogDueLine(ThrottledLevel::kError, text, since);
  }
};

// Under the registry mutex: the refusal of a block that is not live.
Refusal NotLive(Registry& registry, const qvivs_vds_text_handle_tag* block) {
  Refusal refusal;
  auto retired = registry.retired.find(block);
  LogThrottle* throttle =
      retired != registry.retired.end() ? retired->second.get() : &registry.foreign_refusal;
  refusal.due = throttle->Due(&refusal.since);
  return refusal;
}

// Under the registry mutex: the refusal of a block being destroyed, counted
// with the handle's other such refusals.
Refusal BeingDestroyed(const LiveBlock& live) {
  Refusal refusal;
  refusal.text = kBeingDestroyed;
  refusal.due = live.adapter->destroying_refusal.Due(&refusal.since);
  return refusal;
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
      registry.retired.emplace(block, std::make_unique<LogThrottle>());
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
  Refusal refusal;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.live.find(block);
    if (found != registry.live.end() && !found->second.refuses_entries) {
      ++found->second.running;
      adapter_ = found->second.adapter;
      return;
    }
    if (found != registry.live.end()) {
      refusal_ = QVIVS_VDS_ERR_DESTROYING;
      refusal = BeingDestroyed(found->second);
    } else {
      refusal = NotLive(registry, block);
    }
  }
  refusal.Log();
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
    const Refusal refusal = NotLive(registry, block);
    lock.unlock();
    refusal.Log();
    return CloseResult::kNotLive;
  }
  if (found->second.refuses_entries) {
    const Refusal refusal = BeingDestroyed(found->second);
    lock.unlock();
    refusal.Log();
    return CloseResult::kBeingClosed;
  }
  LiveBlock& live = found->second;
  live.refuses_entries = true;
  if (!registry.entry_left.wait_for(lock, limit, [&] { return live.running == 0; })) {
    live.refuses_entries = false;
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
  if (found != registry.live.end()) found->second.refuses_entries = false;
}

}  // namespace text_adapter
