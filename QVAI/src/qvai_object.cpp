#include "qvai_object.h"

#include "qvai_log.h"

namespace qvai {

QVAI::QVAI(qvai_interface_tag* table) : interface_table(table) {
  result_packet_map.max_load_factor(1.0f);
}

QVAI* QvaiOfTable(const qvai_interface_tag* table) {
  const auto* holder =
      table == nullptr ? nullptr : static_cast<const QvaiHandleHolder*>(table->handle_holder);
  if (holder == nullptr || holder->object == nullptr) {
    QVAI_LOG(ERROR) << "aihndl is null pls check!!";
    return nullptr;
  }
  return holder->object.get();
}

}  // namespace qvai
