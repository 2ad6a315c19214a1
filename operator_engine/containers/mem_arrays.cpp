/*
 * Builds and frees the nested chain of one text attribute: pointer array, attribute, text record,
 * word buffer.
 */
#include "containers/mem_arrays.h"

#include <memory>

void** NewTextAttributes(int32_t label, bool stamped, size_t text_words, int32_t direction) {
  // Each level has an owner until all allocations have succeeded, so a throw in a later one frees
  // the earlier ones. The releases run from the innermost level outwards and cannot throw.
  std::unique_ptr<void*[]> array(NewZeroed<void*>(1));
  std::unique_ptr<qvpipe_attr_custom_t> attribute(new qvpipe_attr_custom_t());
  std::unique_ptr<qvivs_result_text_tag> text(new qvivs_result_text_tag());
  std::unique_ptr<uint32_t[]> buffer(NewZeroed<uint32_t>(text_words));
  attribute->size = QVPIPE_ATTR_CUSTOM_SIZE;
  attribute->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  attribute->label = label;
  if (stamped) {
    text->size = kTextRecordSize;
    text->struct_type = QVPIPE_STRUCT_TYPE_TEXT;
  }
  text->direction = direction;
  text->text = buffer.release();
  attribute->payload = text.release();
  array[0] = attribute.release();
  return array.release();
}

void FreeTextAttributes(void** array) {
  if (array == nullptr) return;
  auto* attribute = static_cast<qvpipe_attr_custom_t*>(array[0]);
  if (attribute != nullptr) {
    auto* text = static_cast<qvivs_result_text_tag*>(attribute->payload);
    // The buffer is deleted through the type it was allocated with.
    if (text != nullptr) delete[] static_cast<const uint32_t*>(text->text);
    delete text;
    delete attribute;
  }
  delete[] array;
}
