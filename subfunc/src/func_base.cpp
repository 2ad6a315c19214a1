/*
 * Gives sub-functions their default behaviour: the hooks accept what they get and do nothing, and
 * Run passes a batch to Process one frame at a time. Output records are allocated and released by
 * a matching pair of methods, so a class that changes the layout in one must change the other.
 */
#include "func_base.h"

#include <cstdlib>

#include "ocr_func_log.h"
#include "records/qvpipe_payload_records.h"

static_assert(sizeof(qvpipe_output_func_ocr_t) == FuncBase::kDefaultRecordSize,
              "the default record is the sub-function output record");

int FuncBase::ReadConfig(std::string /*config*/) { return 0; }

int FuncBase::SetCreateParams(const qvpipe_create_func_ocr_tag* /*create_params*/) { return 0; }

void* FuncBase::AllocOutputMem() {
  auto* record =
      static_cast<qvpipe_output_func_ocr_t*>(std::calloc(1, sizeof(qvpipe_output_func_ocr_t)));
  if (record == nullptr) return nullptr;
  record->objects = static_cast<qvpipe_func_ocr_object_t*>(std::calloc(1, kDefaultItemBufferSize));
  if (record->objects == nullptr) {
    std::free(record);
    return nullptr;
  }
  return record;
}

// Expects the layout of AllocOutputMem. The items go first, because their pointer is stored in the
// record.
int FuncBase::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_func_ocr_t*>(record);
  std::free(output->objects);
  std::free(output);
  return 0;
}

int FuncBase::Process(const qvpipe::OperatorDataMap& /*input*/,
                      qvpipe::OperatorDataMap& /*output*/) {
  return 0;
}

int FuncBase::Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
                  std::vector<qvpipe::OperatorDataMap>& outputs) {
  // outputs needs at least as many maps as inputs, since it is indexed unchecked. The first
  // nonzero code ends the batch; earlier frames stay processed.
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int ret = Process(inputs[i], outputs[i]);
    if (ret != 0) {
      OCR_FUNC_LOGE("process error!\n");
      return ret;
    }
  }
  return 0;
}

int FuncBase::Control(int /*cmd*/, void* /*param*/) { return 0; }

void FuncBase::OutputMemReturned(void* /*record*/) {}
