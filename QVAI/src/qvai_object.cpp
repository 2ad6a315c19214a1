#include "qvai_object.h"

#include <cstring>

#include "qvai_log.h"

namespace qvai {

QVAI::QVAI(qvai_interface_tag* table) : interface_table(table) {
  result_packet_map.max_load_factor(1.0f);
  spare_result_nodes.reserve(kSpareResultNodes);
  // Value-initialising a block leaves its padding as the allocation had it;
  // the blocks are compared and copied whole.
  std::memset(&data_cb_block, 0, sizeof(data_cb_block));
  std::memset(&release_frame_cb_block, 0, sizeof(release_frame_cb_block));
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
