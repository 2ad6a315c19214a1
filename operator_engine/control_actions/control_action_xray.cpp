#include "control_actions/control_action_xray.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/ox_log.h"

ControlActionXRAY::ControlActionXRAY()
    : text_(new char[kInitialTextBytes]()), capacity_(kInitialTextBytes) {
  kept_.text = text_.get();
}

int ControlActionXRAY::Set(const void* param) {
  const auto* xray = static_cast<const qvivs_xray_text_t*>(param);
  const char* text = xray->text != nullptr ? xray->text : "";
  // The text itself sizes the buffer: a length field from the caller may
  // understate it (the copy would pass the buffer) or overstate it (a few
  // bytes would claim any amount of memory).
  const size_t text_length =
      std::min(std::strlen(text), static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1));
  if (xray->length < 0 || static_cast<size_t>(xray->length) != text_length) {
    OX_LOGW("xray text length field %d, but the text has %d bytes\n", xray->length,
            static_cast<int32_t>(text_length));
  }
  if (text_length >= capacity_) {
    text_.reset(new char[text_length + 1]());
    capacity_ = text_length + 1;
    kept_.text = text_.get();
  }
  std::memcpy(text_.get(), text, text_length);
  text_.get()[text_length] = '\0';
  kept_.word16 = xray->word16;
  // The kept length is that of the kept text, whatever the field said.
  kept_.length = static_cast<int32_t>(text_length);
  kept_.word24 = xray->word24;
  payload = &kept_;
  return 0;
}
