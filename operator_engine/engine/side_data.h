// The side data a loader or a step hangs on a work record for a later step
// or the algorithm, with its kind. A writer's type fixes the kind (a type
// that is not a kind does not compile); a reader names the type it expects
// and gets null for side data of any other kind. Also the request types the
// loaders, steps and algorithms hand each other this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/qvivs_signal_1d.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

// One chat to run: a built-in system prompt with the user's query.
struct ruzaRUZ_ChatHistory_STRING {
  std::string system_prompt;
  std::string user_query;
  std::string reserved;  // left empty
};

// Prompt key to chat: the requests of a language-model query record.
using ChatHistoryMap = std::map<std::string, std::shared_ptr<ruzaRUZ_ChatHistory_STRING>>;

// What a language-model query record carries for the steps: its chats and
// the request text they were made from. The text is the record's own copy:
// nothing a step or an output keeps points into a buffer of the call.
struct ChatRequests {
  ChatHistoryMap chats;
  std::string request;
};

// The detection boxes of one feature group.
using ObjectRectList = std::vector<qvpipe_rect_s16_t>;

// The detection objects (service type 18) or the feature entries (60) of a
// detection record. Not owning: valid while the call's inputs are held.
struct VisualPromptData {
  std::vector<void*> obj_info;
  std::vector<void*> feat_info;
};

enum class SideKind : uint8_t {
  kNone,
  kText,           // std::string: bytes of a text
  kChats,          // ChatRequests
  kRects,          // ObjectRectList
  kAttribute,      // qvpipe_attr_sint32_t
  kSignal,         // qvivs_signal_1d_t
  kVisualPrompts,  // VisualPromptData
  kSegMask,        // qvpipe_seg_mask_t
  kWord,           // int32_t: a flag or trigger word
};

// Left undefined: only the types below are side data.
template <typename T>
struct SideKindOf;
template <>
struct SideKindOf<std::string> {
  static constexpr SideKind kKind = SideKind::kText;
};
template <>
struct SideKindOf<ChatRequests> {
  static constexpr SideKind kKind = SideKind::kChats;
};
template <>
struct SideKindOf<ObjectRectList> {
  static constexpr SideKind kKind = SideKind::kRects;
};
template <>
struct SideKindOf<qvpipe_attr_sint32_t> {
  static constexpr SideKind kKind = SideKind::kAttribute;
};
template <>
struct SideKindOf<qvivs_signal_1d_t> {
  static constexpr SideKind kKind = SideKind::kSignal;
};
template <>
struct SideKindOf<VisualPromptData> {
  static constexpr SideKind kKind = SideKind::kVisualPrompts;
};
template <>
struct SideKindOf<qvpipe_seg_mask_t> {
  static constexpr SideKind kKind = SideKind::kSegMask;
};
template <>
struct SideKindOf<int32_t> {
  static constexpr SideKind kKind = SideKind::kWord;
};

// Shared by copies, like the shared pointer it holds.
class SideData {
 public:
  SideData() = default;
  SideData(std::nullptr_t) {}  // NOLINT: reads as "no side data"
  template <typename T>
  SideData(std::shared_ptr<T> value)  // NOLINT: a typed pointer is side data of its kind
      : kind_(value != nullptr ? SideKindOf<T>::kKind : SideKind::kNone),
        value_(std::move(value)) {}

  // The value when it is of T's kind; null otherwise.
  template <typename T>
  T* Get() const {
    return kind_ == SideKindOf<T>::kKind ? static_cast<T*>(value_.get()) : nullptr;
  }

  SideKind kind() const { return kind_; }
  long use_count() const { return value_.use_count(); }
  void reset() {
    kind_ = SideKind::kNone;
    value_.reset();
  }
  // True when both hold the same value (or both none).
  bool SharesWith(const SideData& other) const { return value_ == other.value_; }

  friend bool operator==(const SideData& a, const SideData& b) { return a.SharesWith(b); }
  friend bool operator!=(const SideData& a, const SideData& b) { return !a.SharesWith(b); }
  friend bool operator==(const SideData& a, std::nullptr_t) { return a.value_ == nullptr; }
  friend bool operator!=(const SideData& a, std::nullptr_t) { return a.value_ != nullptr; }

 private:
  SideKind kind_ = SideKind::kNone;
  std::shared_ptr<void> value_;
};
