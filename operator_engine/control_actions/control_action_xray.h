// Kinds 4009 and 14004: an X-ray text of any length with three words,
// kept in a 128-byte record whose text pointer names the action's buffer.
// The buffer is sized by the text itself; a length field that disagrees
// with the text is logged, and the kept length is the text's.
#pragma once

#include <cstddef>
#include <memory>

#include "control_actions/control_action_base.h"
#include "records/qvivs_control_payloads.h"

class ControlActionXRAY : public ControlActionBASE {
 public:
  // The text buffer's size until a longer text arrives; it never shrinks.
  static constexpr size_t kInitialTextBytes = 1024;

  ControlActionXRAY();
  int Set(const void* param) override;

  size_t text_capacity() const { return capacity_; }

 private:
  qvivs_xray_text_t kept_{};
  std::unique_ptr<char[]> text_;
  size_t capacity_ = 0;
};
