// The live handle blocks. Every entry of a block finds its adapter here
// before it reads the block, so a destroyed or foreign block is refused
// instead of followed; a destroyed block stays allocated (its entries keep
// working and refuse), so its address never names a later handle.
#pragma once

#include <chrono>

#include "qvivs_vds.h"

namespace text_adapter {

class TextAdapter;

// A zeroed block that never goes back to the system once handed to the host.
qvivs_vds_text_handle_tag* NewHandleBlock();
// Frees a block the host never received.
void FreeHandleBlock(qvivs_vds_text_handle_tag* block);
// Makes the block live for `adapter`. Host thread, before the host gets it.
void RegisterHandleBlock(qvivs_vds_text_handle_tag* block, TextAdapter* adapter);
// Ends the block: its entries refuse from now on and its words stay. A
// block never registered is freed instead.
void RetireHandleBlock(qvivs_vds_text_handle_tag* block);
// The block an entry called with block + 1 word belongs to (not read).
qvivs_vds_text_handle_tag* BlockOfWord1(void* block_word1);

// One entry running on a live block: while held, destruction waits.
class EntryHold {
 public:
  explicit EntryHold(const qvivs_vds_text_handle_tag* block);
  ~EntryHold();
  EntryHold(const EntryHold&) = delete;
  EntryHold& operator=(const EntryHold&) = delete;
  // Null when the block is not live or is being destroyed (logged).
  TextAdapter* adapter() const { return adapter_; }
  // What a refused entry returns: -1, or QVIVS_VDS_ERR_DESTROYING while
  // the block is being destroyed.
  int refusal() const { return refusal_; }

 private:
  const qvivs_vds_text_handle_tag* block_;
  TextAdapter* adapter_ = nullptr;
  int refusal_ = -1;
};

enum class CloseResult { kClosing, kNotLive, kBeingClosed, kEntriesRunning };
// Stops new entries of the block and waits up to `limit` for running ones.
// kClosing: the caller owns the teardown (or calls ReopenHandleBlock);
// otherwise nothing changed (kBeingClosed: another call closes it).
CloseResult CloseHandleBlock(const qvivs_vds_text_handle_tag* block,
                             std::chrono::milliseconds limit, TextAdapter** adapter);
// Undoes a CloseHandleBlock whose teardown was refused.
void ReopenHandleBlock(const qvivs_vds_text_handle_tag* block);

// The block entries as installed: each holds the block for its run.
template <auto Entry>
struct HeldEntry;
template <typename... Args, int (*Entry)(qvivs_vds_text_handle_tag*, Args...)>
struct HeldEntry<Entry> {
  static int Call(qvivs_vds_text_handle_tag* block, Args... args) {
    if (block == nullptr) return Entry(block, args...);  // refuses with its own text
    EntryHold hold(block);
    if (hold.adapter() == nullptr) return hold.refusal();
    return Entry(block, args...);
  }
};
template <typename... Args, int (*Entry)(void*, Args...)>
struct HeldEntry<Entry> {
  static int Call(void* block_word1, Args... args) {
    if (block_word1 == nullptr) return Entry(block_word1, args...);
    EntryHold hold(BlockOfWord1(block_word1));
    if (hold.adapter() == nullptr) return hold.refusal();
    return Entry(block_word1, args...);
  }
};

}  // namespace text_adapter
