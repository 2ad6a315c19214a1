// Framework callbacks whose work lands with the post-process callbacks;
// until then they take nothing.
#include "text_adapter.h"

namespace text_adapter {

int TextAlgResultCbFunc(void*, const std::string&, const std::vector<qvai_result_entry_t>&) {
  return 0;
}

}  // namespace text_adapter
