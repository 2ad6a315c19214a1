/*
 * Loads operator settings from JSON, copies them between objects and writes them back as JSON.
 * Plain members are read straight into the object, while the camera and frame extraction settings
 * live in optional records that are built aside and attached once complete. A null record means
 * the section was not given, and both assignment and ToJson test for that before using it. The
 * members read here are optional and keep their current value when absent, except expand_cnt,
 * which its section must contain.
 */
#include "proto/qvpipe_operator_options_config.h"

#include "proto/json_value_reader.h"
#include "util/status_builder.h"

namespace qvpipe {

Status ExtractFrameConfig::Initialize(const nlohmann::json& value) {
  // The fields are written one by one, so a refused out_cnt returns with enable and in_cnt already
  // updated.
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "enable", &enable_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "in_cnt", &in_cnt_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "out_cnt", &out_cnt_, false));
  QVPIPE_MODULE_LOG("AI", TRACE) << "ExtractFrame input: \n" << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "ExtractFrame output:\n" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json ExtractFrameConfig::ToJson() const {
  nlohmann::json json;
  json["enable"] = enable_;
  json["in_cnt"] = in_cnt_;
  json["out_cnt"] = out_cnt_;
  return json;
}

// Plain members and lists are overwritten, but the optional records are merged: one that is null
// in the source leaves this object's own record as it was. The result therefore equals the source
// only if this object had no extra records.
OperatorOptions& OperatorOptions::operator=(const OperatorOptions& other) {
  if (this == &other) return *this;
  type_ = other.type_;
  input_name_ = other.input_name_;
  output_name_ = other.output_name_;
  support_multicam_ = other.support_multicam_;
  instance_cnt_ = other.instance_cnt_;
  api_name_ = other.api_name_;
  op_conf_file_ = other.op_conf_file_;
  op_category_ = other.op_category_;
  frame_size_ = other.frame_size_;
  min_frame_size_ = other.min_frame_size_;
  schedule_priority_ = other.schedule_priority_;
  related_ = other.related_;
  cpu_id_ = other.cpu_id_;
  inout_different_ = other.inout_different_;
  bypass_ = other.bypass_;
  input_batch_ = other.input_batch_;
  output_batch_ = other.output_batch_;
  camera_mode_ = other.camera_mode_;
  // The contents are assigned, not the shared pointer, so the target is not simply pointed at the
  // source's record.
  if (other.camera_id_set_ != nullptr) *mutable_camera_id_set() = *other.camera_id_set_;
  if (other.camera_expand_set_ != nullptr) {
    *mutable_camera_expand_set() = *other.camera_expand_set_;
  }
  if (other.extract_frame_ != nullptr) *mutable_extract_frame() = *other.extract_frame_;
  return *this;
}

Status OperatorOptions::Initialize(const nlohmann::json& value) {
  // Members are stored as they are read, so an error part way leaves the earlier ones changed: a
  // refused frame_size returns after type and instance_cnt have been set.
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "support_multicam", &support_multicam_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "api_name", &api_name_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "op_conf_file", &op_conf_file_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "op_category", &op_category_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "type", &type_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "instance_cnt", &instance_cnt_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "frame_size", &frame_size_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "min_frame_size", &min_frame_size_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "schedule_priority", &schedule_priority_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "related", &related_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "inout_different", &inout_different_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "bypass", &bypass_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "input_batch", &input_batch_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "output_batch", &output_batch_, false));
  // These reads append to the lists, so initializing the same object twice with ["a"] leaves ["a",
  // "a"].
  QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(value, "input_name", &input_name_, false));
  QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(value, "output_name", &output_name_, false));
  QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(value, "cpu_id", &cpu_id_, false));
  // Presence of the key alone creates the record: an empty object, or even null, yields a record
  // with nothing added to its ids. If the ids are refused, the earlier record is kept.
  if (const nlohmann::json* member = FindJsonMember(value, "camera_id_set")) {
    auto record = std::make_shared<OperatorOptions_camera_set>();
    QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(*member, "id", record->mutable_id(), false));
    camera_id_set_ = std::move(record);
  }
  if (const nlohmann::json* member = FindJsonMember(value, "camera_expand_set")) {
    auto record = std::make_shared<OperatorOptions_camera_expand>();
    // The count is required, so a section without it, or with a value of the wrong type, fails the
    // whole call before the new record is attached.
    QVPIPE_RETURN_IF_ERROR(
        getValueFromJson(*member, "expand_cnt", record->mutable_expand_cnt(), true));
    QVPIPE_RETURN_IF_ERROR(
        getArrayVlaueFromJson(*member, "group_set", record->mutable_group_set(), false));
    camera_expand_set_ = std::move(record);
  }
  if (const nlohmann::json* member = FindJsonMember(value, "extract_frame")) {
    auto record = std::make_shared<ExtractFrameConfig>();
    // A section that is not an object has no members to find, so it yields a record with default
    // values and no error.
    QVPIPE_RETURN_IF_ERROR(record->Initialize(*member));
    extract_frame_ = std::move(record);
  }
  QVPIPE_MODULE_LOG("AI", TRACE) << "input " << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "output" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json OperatorOptions::ToJson() const {
  nlohmann::json json;
  json["support_multicam"] = support_multicam_;
  json["api_name"] = api_name_;
  json["op_conf_file"] = op_conf_file_;
  json["op_category"] = op_category_;
  json["type"] = type_;
  json["instance_cnt"] = instance_cnt_;
  json["frame_size"] = frame_size_;
  json["min_frame_size"] = min_frame_size_;
  // Priority, the three flags and the cpu list appear only when they differ from zero, false or
  // empty; the other plain members are written regardless. A negative priority is still written.
  if (schedule_priority_ != 0) json["schedule_priority"] = schedule_priority_;
  if (related_) json["related"] = true;
  if (inout_different_) json["inout_different"] = true;
  if (bypass_) json["bypass"] = true;
  json["input_batch"] = input_batch_;
  json["output_batch"] = output_batch_;
  json["input_name"] = input_name_;
  json["output_name"] = output_name_;
  if (!cpu_id_.empty()) json["cpu_id"] = cpu_id_;
  // The section is written whenever the record exists, even if its id list is empty, which keeps
  // "given but empty" apart from "not given". Indexing creates the nested object on the way.
  if (camera_id_set_ != nullptr) json["camera_id_set"]["id"] = camera_id_set_->id();
  if (camera_expand_set_ != nullptr) {
    json["camera_expand_set"]["expand_cnt"] = camera_expand_set_->expand_cnt();
    json["camera_expand_set"]["group_set"] = camera_expand_set_->group_set();
  }
  if (extract_frame_ != nullptr) json["extract_frame"] = extract_frame_->ToJson();
  return json;
}

}  // namespace qvpipe
