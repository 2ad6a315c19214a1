#include "control_actions/control_action_xray.h"

#include <algorithm>
#include <cstring>

ControlActionXRAY::ControlActionXRAY()
    : text_(new char[kInitialTextBytes]()), capacity_(kInitialTextBytes) {
  kept_.text = text_.get();
}

int ControlActionXRAY::Set(const void* param) {
  const auto* xray = static_cast<const qvivs_xray_text_t*>(param);
  const char* text = xray->text != nullptr ? xray->text : "";
  const size_t text_length = std::strlen(text);
  // The length field may understate the text: the larger one sizes the
  // buffer, so the copy never passes it.
  const size_t length =
      std::max(text_length, xray->length > 0 ? static_cast<size_t>(xray->length) : size_t{0});
  if (length >= kInitialTextBytes) {
    text_.reset(new char[length + 1]());
    capacity_ = length + 1;
    kept_.text = text_.get();
  }
  std::memcpy(text_.get(), text, text_length + 1);
  kept_.word16 = xray->word16;
  kept_.length = xray->length;
  kept_.word24 = xray->word24;
  payload = &kept_;
  return 0;
}
