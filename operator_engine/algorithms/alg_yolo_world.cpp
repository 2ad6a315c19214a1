/*
 * Runs YOLO detection against prompt features and maps class indices back to stored object labels.
 * Forward hands ForwardWithPrompts a callback that fills the prompt input from prompt_db; the
 * inherited decoding then consults DetectionLabel, which reads the same database. Control handles
 * sensitivity itself and passes other kinds on.
 */
#include "algorithms/alg_yolo_world.h"

#include <cstring>
#include <string>

#include "control_actions/control_actions_fixed.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_nnx_node_cmd.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgYOLOWORLD);

namespace {

constexpr int32_t kWorldSensityKind = 7;
constexpr char kPromptInputName[] = "texts";

}  // namespace

AlgYOLOWORLD::AlgYOLOWORLD() : prompt_db(256, 256) {}

int32_t AlgYOLOWORLD::ReadParams(const rapidjson::Value& params) {
  const std::vector<std::string> files =
      model != nullptr ? model->GetModelFiles() : std::vector<std::string>();
  return prompt_db.ReadParams(params, files);
}

int32_t AlgYOLOWORLD::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  return ForwardWithPrompts(this, model.get(), items, batch, results, [this](const item_in_t& item) {
    return prompt_db.gatherPromptFeature(model.get(), kPromptInputName, item);
  });
}

int32_t AlgYOLOWORLD::PostProcess(std::vector<item_alg_t>& results) {
  return AlgYOLO::PostProcess(results);
}

bool AlgYOLOWORLD::DetectionLabel(int32_t batch, int32_t class_id, int32_t* label) const {
  if (prompt_db.BuiltIn()) {
    *label = class_id;
    return true;
  }
  // A class index past the table has no stored object.
  int32_t stored = 0;
  // Both failures, an index without an entry and a negative stored label, return false, so the row
  // is dropped and label stays untouched.
  if (!prompt_db.EntryLabel(class_id, &stored)) {
    OX_LOGW("invalid param: batchIdx = %d, label = %d\n", batch, class_id);
    return false;
  }
  if (stored < 0) {
    OX_LOGW("invalid param: batchIdx = %d, label = %d\n", batch, stored);
    return false;
  }
  *label = stored;
  return true;
}

int32_t AlgYOLOWORLD::Control(int32_t kind, const void* payload) {
  if (kind != kWorldSensityKind) return prompt_db.Control(kind, payload);
  if (payload == nullptr) return -1;
  SensityControlRecord command;
  std::memcpy(&command, payload, sizeof(command));
  if (command.disable != 0) {
    OX_LOGI("sensity is disabled! skip!\n");
    return 0;
  }
  // The node is asked first because the update needs one threshold per class and only the node
  // knows the count. A missing model counts as a failed query, so model is valid for the second
  // command.
  QVOP::NNX::YoloNodeParams node;
  std::memset(&node, 0, sizeof(node));
  int32_t ret = model != nullptr
                    ? model->NodeControl("result", QVOP::NNX::NNX_NODE_YOLO_GET_PARAMS, &node)
                    : -1;
  if (ret != 0) {
    OX_LOGE("get yolo param failed!\n");
    return -1;
  }
  // Sensitivity 80 gives 0.2 and 30 gives 0.7; 0 falls back to the default.
  const float threshold =
      command.value < 1 ? default_threshold : static_cast<float>(1.0 - command.value / 100.0);
  std::vector<float> thresholds(node.classes, threshold);
  QVOP::NNX::YoloThreshParam update;
  std::memset(&update, 0, sizeof(update));
  update.classNum = node.classes;
  update.thresh = thresholds.data();
  ret = model->NodeControl("result", QVOP::NNX::NNX_NODE_YOLO_SET_THRESH, &update);
  if (ret != 0) {
    OX_LOGE("update yolo thresh failed!\n");
    return -1;
  }
  return 0;
}
