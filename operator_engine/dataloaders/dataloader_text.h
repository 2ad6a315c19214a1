// Loaders whose records carry text rather than picture regions: the text of
// earlier operators' objects, the text handed in with the frame and the
// per-frame text.
#pragma once

#include <string>
#include <vector>

#include "dataloaders/dataloader_base.h"

// Records, in this order: one per "func_out" (wide text and its corner
// points) or "oc_out" (byte text in custom_data) object, one for
// "multidata_out", one for the "per_frame_info" text (in note), and one
// whole-picture record when there is a picture and no "multidata_out".
class DataloaderTEXT : public DataloaderBASE {
 public:
  DataloaderTEXT() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// One record per multimodal text scene entry (type 40, sub type 1) of the
// "frame" picture's extension, its note the question text the
// "per_frame_info" chain leads to. Sets the process locale from the
// environment when constructed.
class DataloaderVLMTEXT : public DataloaderBASE {
 public:
  DataloaderVLMTEXT();
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// UTF-8 bytes to 32-bit characters, one character per sequence; a sequence
// cut short by the end, or a lead byte from 0xF8, gives 0 and moves on one
// byte. Continuation bytes are not checked.
std::wstring DecodeTextBytes(const std::string& bytes);
