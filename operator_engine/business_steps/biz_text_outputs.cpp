/*
 * Vets one raw output pointer before a text step writes through it: first the record's kind, then
 * its object count held to the registered capacity, then each object within that count.
 */
#include "business_steps/biz_text_outputs.h"

#include "engine/ox_log.h"
#include "engine/record_kinds.h"

bool BizTextOutputOf(void* output, size_t position, const char* step, BizTextOutput* text) {
  *text = BizTextOutput();
  if (output == nullptr) return false;
  text->record = RecordAs<qvpipe_output_oc_t>(output);
  bool texts = text->record != nullptr;
  if (texts) {
    const qvpipe_output_oc_t& record = *text->record;
    text->known = LookupRecordCapacity(&record, &text->capacity);
    if (record.meta_attr != nullptr && record.obj_num > 0) {
      text->objects = text->known && record.obj_num > text->capacity.objects
                          ? text->capacity.objects
                          : record.obj_num;
    }
    // With no attribute array or a count below 1, `objects` is still 0 and the record passes.
    for (int32_t i = 0; texts && i < text->objects; ++i) {
      texts = TextRecordOf(record.meta_attr[i]) != nullptr;
    }
  }
  if (!texts) {
    OX_LOGE("%s output %zu is not a text output, left as it is!\n", step, position);
    return false;
  }
  return true;
}
