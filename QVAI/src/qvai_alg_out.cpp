// Output printers: the name tables, the printer registry with its lookup
// cache, the built-in printers and the output-to-text function.
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "qv_json_reader.h"
#include "qvai_alg_printers.h"
#include "qvai_log.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

namespace qvai {
namespace {

// Builds the lookup from output stream name to record type name out of two sources: a literal
// table for names whose type breaks the naming rule, and a key list whose type names are derived
// from the key. A new stream belongs in the key list only if its record is named
// qvpipe_output_<key without _out>_t.
std::unordered_map<std::string, std::string> MakeOutputTypeNameMap() {
  // Streams whose record type follows the "_out" naming rule.
  static const char* const kRuleKeys[] = {"od_out",
                                          "oc_out",
                                          "os_out",
                                          "com_obj_out",
                                          "keypoint_out",
                                          "md_out",
                                          "its_out",
                                          "sp_out",
                                          "vqa_out",
                                          "cache_out",
                                          "ig_out",
                                          "tu_out",
                                          "qbic_out",
                                          "rpc_out",
                                          "calib_out",
                                          "ad_out",
                                          "vote_out",
                                          "traffic_rule_out",
                                          "sp_seq_out",
                                          "multisensor_fusion_out",
                                          "multisensor_predict_out",
                                          "rsi_os_out",
                                          "rsi_cd_out",
                                          "rsi_preproc_out",
                                          "rsi_postproc_out",
                                          "rsi_elevation_out",
                                          "rsi_fusion_out",
                                          "background_out",
                                          "trascene_reconstruct_out",
                                          "stereo_out",
                                          "passenger_flow_batch_out",
                                          "worldmodeling_out",
                                          "multisensor_calib_refine_out",
                                          "rv_flow_out",
                                          "radar_ot_out",
                                          "ora_out",
                                          "traffic_result_manage_out",
                                          "rsi_func_out",
                                          "rsi_obj_location_out",
                                          "rsi_match_out",
                                          "rsi_tile_compose_out",
                                          "rsi_tile_generate_out",
                                          "rsi_tile_select_out",
                                          "rsi_vector_dissolve_out",
                                          "rsi_vector_region_transform_out",
                                          "rsi_vectorize_out",
                                          "uav_calibrate_out"};
  // These pairs are spelled out because the rule would give another name: "ot_out" would become
  // "qvpipe_output_ot_t", while its record is "qvpipe_output_mot_fused_t". Many of these keys,
  // such as "frame" or "audio", have no "_out" ending to strip at all.
  std::unordered_map<std::string, std::string> map = {
      {"ot_out", "qvpipe_output_mot_fused_t"},
      {"tba_out", "qvpipe_event_t"},
      {"pretba_out", "qvpipe_pre_event_t"},
      {"func_out", "qvpipe_output_func_ocr_t"},
      {"frame", "qvivs_pic_v2_t"},
      {"frame_rect", "qvpipe_rect_t"},
      {"json_file", "string"},
      {"tba_callback", "qvpipe_tba_callback_infor_t"},
      {"frame_background", "qvivs_pic_v2_t"},
      {"point_cloud", "qvpipe_output_point_cloud_t"},
      {"audio", "qvivs_audio_buffer_t"},
      {"frame_ir", "qvivs_ir_image_t"},
      {"func_out_ba", "qvpipe_output_func_ba_t"},
      {"rsi_multi_bands", "qvivs_rsi_multi_band_data_s"},
      {"rule_cfg", "qvivs_rule_cfg_t"},
      {"obj_multi", "qvpipe_obj_multi_t"},
      {"os_seq_seg_out", "qvivs_alg_obj_seq_seg_output_t"},
      {"general_filter", "qvpipe_output_general_filter_t"},
      {"rb_out", "qvpipe_output_relation_t"},
      {"db_cfg_info", "qvivs_algorithm_active_db_s"},
      {"frame_signal", "qvivs_signal_1d_t"},
      {"frame_region", "qvivs_region_cfg_t"},
      {"color_range", "qvivs_color_component_range_t"},
      {"rsi_frame", "qvivs_rsi_frame_in_t"},
      {"multidata_out", "qvivs_input_t"},
      {"frame_radar", "qvivs_radar_frame_t"},
      {"frame_ais", "qvivs_ais_frame_t"},
      {"frame_improc", "qvivs_pic_v2_t"}};
  // emplace leaves an existing key alone, so a name present in both sources would keep its literal
  // type from the table above.
  for (const char* key : kRuleKeys) {
    const std::string name(key);
    // The last four characters are cut without checking that they are "_out". "od_out" has 6
    // characters, keeps the first 2 and gives "qvpipe_output_od_t"; a key with another ending
    // would silently lose real letters.
    map.emplace(name, "qvpipe_output_" + name.substr(0, name.size() - 4) + "_t");
  }
  return map;
}

// Output name -> byte offset of the record's 32-bit service type.
const std::unordered_map<std::string, size_t> kServiceTypeOffsets = {
    {"od_out", 44}, {"oc_out", 20}, {"os_out", 28}, {"ot_out", 32}, {"keypoint_out", 20}};

// Holds the registered printers and the results of earlier lookups. One mutex guards both maps,
// because a lookup reads the first and writes the second in the same step.
struct PrinterRegistry {
  std::mutex mutex;
  // The outer key is the bare output name such as "od_out", the inner key the service type, with
  // kAnyServiceType as the fallback entry.
  std::unordered_map<std::string, std::unordered_map<int32_t, AlgOutStrFunc>> printers;
  // Keyed by the full name including the algorithm part, unlike the map above. It also keeps
  // nullptr for names that had no printer, and registration does not touch it, so printers have to
  // be registered before the first lookup of a name.
  std::unordered_map<std::string, AlgOutStrFunc> cache;
};

// The static pointer is initialized once even when several threads arrive together. The object is
// never deleted, so no destructor runs at process exit while another thread may still be printing.
PrinterRegistry& Registry() {
  static PrinterRegistry* registry = new PrinterRegistry;  // outlives every handle
  return *registry;
}

// A standard stream would turn a bare function pointer into a bool and show 1, so the log lines
// pass the address as a data pointer.
const void* PrinterAddress(AlgOutStrFunc printer) { return reinterpret_cast<const void*>(printer); }

// Gives the compact one-line form, for instance {"error":"InvalidJson"}, which matches the compact
// output AlgOutToStr writes on success.
std::string ErrorObject(const char* error) { return nlohmann::json{{"error", error}}.dump(); }

// Writes a rectangle as its top-left and bottom-right corners, not as a position and size: left
// 10, top 20, right 110, bottom 220 becomes [[10,20],[110,220]]. The explicit array() calls leave
// the library no choice between array and object.
nlohmann::json RectJson(const qvpipe_rect_s16_t& rect) {
  return nlohmann::json::array({nlohmann::json::array({rect.left, rect.top}),
                                nlohmann::json::array({rect.right, rect.bottom})});
}

// Printers write every element on its own line without indentation.
constexpr int kPrinterIndent = 0;

// Differs from UnsupportedOutToStr only in its four-space indentation. That shows only to a caller
// that runs the printer directly, since AlgOutToStr parses the text and writes it again on one
// line.
int UnsupportedOutToStrIndented(std::string& text, const void*) {
  text = nlohmann::json{{"error", "UnSupportedStructToString"}}.dump(4);
  return 1;
}

}  // namespace

// Built during static initialization and constant afterwards, so it is read without a lock.
// AlgOutRegFunc uses it as the list of accepted names, which means that function must not run
// before this object has been constructed.
const std::unordered_map<std::string, std::string> OutputTypeNameMap = MakeOutputTypeNameMap();

// Maps the numeric operator category to its name. Unlike the type name table it is not const:
// reading an unlisted number with operator[] would insert an empty name, so lookups should go
// through find. The numbers run from 0 to 51 without gaps.
std::unordered_map<int32_t, std::string> OpCategoryNameMap = {{0, "unknow"},
                                                              {1, "od"},
                                                              {2, "ot"},
                                                              {3, "oc"},
                                                              {4, "os"},
                                                              {5, "keypoint"},
                                                              {6, "sp"},
                                                              {7, "tba"},
                                                              {8, "integration_op_pre_tarn"},
                                                              {9, "integration_op_result_tarn"},
                                                              {10, "func_ocr"},
                                                              {11, "md"},
                                                              {12, "tba_pre"},
                                                              {13, "tba_pre_filter"},
                                                              {14, "its"},
                                                              {15, "qbic"},
                                                              {16, "adapter_tarn"},
                                                              {17, "vqa"},
                                                              {18, "C3D"},
                                                              {19, "image_cache"},
                                                              {20, "mtmc"},
                                                              {21, "ig"},
                                                              {22, "multisensor_fusion"},
                                                              {23, "tu"},
                                                              {24, "rpc"},
                                                              {25, "calibration"},
                                                              {26, "ad"},
                                                              {27, "vote_tarn"},
                                                              {28, "traffic_rule_tarn"},
                                                              {29, "rb"},
                                                              {30, "rsi_cd"},
                                                              {31, "rsi_elevation"},
                                                              {32, "rsi_fusion"},
                                                              {33, "background"},
                                                              {34, "scene"},
                                                              {35, "rsi_preproc"},
                                                              {36, "rsi_postproc"},
                                                              {37, "rsi_os"},
                                                              {38, "stereo"},
                                                              {39, "passenger_flow_batch"},
                                                              {40, "ora"},
                                                              {41, "func_ba"},
                                                              {42, "rsi_func"},
                                                              {43, "rsi_obj_location"},
                                                              {44, "rsi_match"},
                                                              {45, "rsi_tile_select"},
                                                              {46, "rsi_tile_compose"},
                                                              {47, "rsi_tile_generate"},
                                                              {48, "rsi_ector_dissolve"},
                                                              {49, "rsi_vectorize"},
                                                              {50, "rsi_vector_region_transform"},
                                                              {51, "uav_calibrate"}};

// The unchecked way into the registry: it accepts whatever name, service type and printer it is
// given and returns 1 in every case. Checks on the name and on a null printer are made in
// AlgOutRegFunc.
int RegisterAlgOutStrFunc(const std::string& name, int32_t service_type, AlgOutStrFunc printer) {
  QVAI_LOG(INFO) << "operator_type:" << name << " service_type:" << service_type
                 << " func:" << PrinterAddress(printer);
  PrinterRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // operator[] creates the inner map for a new name. Registering the same name and service type
  // again replaces the earlier printer, so the last call wins.
  registry.printers[name][service_type] = printer;
  return 1;
}

// The checked way into the registry. It returns 0 and stores nothing when the name is unknown or
// the printer is null, and otherwise passes on the 1 of RegisterAlgOutStrFunc.
int AlgOutRegFunc(const std::string& name, int32_t service_type, AlgOutStrFunc printer) {
  // These two names stand for whole results and have no entry in the type name table, so they are
  // let through by hand.
  if (name != "detect_result" && name != "qvai_result" &&
      OutputTypeNameMap.find(name) == OutputTypeNameMap.end()) {
    QVAI_LOG(WARN) << name << "is invalid out name";
    return 0;
  }
  if (printer == nullptr) {
    QVAI_LOG(WARN) << name << "print func is nullptr";
    return 0;
  }
  // A record without a known service type offset is always looked up with 0, so its printer must
  // be stored under 0 as well. Registering "md_out" with service type 7 stores it under 0, where
  // GetAlgOutStrFunc then finds it.
  if (kServiceTypeOffsets.find(name) == kServiceTypeOffsets.end()) service_type = 0;
  QVAI_LOG(INFO) << name << "register output print func";
  return RegisterAlgOutStrFunc(name, service_type, printer);
}

// Finds the printer for a name such as "alg.od_out" by trying the cache, then the record's own
// service type, then the fallback entry. The lock is held throughout, and the result may be
// nullptr, which the caller has to handle.
AlgOutStrFunc GetAlgOutStrFunc(const std::string& full_name, const void* record) {
  PrinterRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto cached = registry.cache.find(full_name);
  // A hit returns before the record is looked at. The service type seen at the first lookup
  // therefore settles the printer for that full name from then on.
  if (cached != registry.cache.end()) return cached->second;
  const size_t dot = full_name.rfind('.');
  // Only the part after the last dot names the output: "a.b.od_out" gives "od_out". A name without
  // a dot is used whole.
  const std::string output = dot == std::string::npos ? full_name : full_name.substr(dot + 1);
  int32_t service_type = 0;
  const auto offset = kServiceTypeOffsets.find(output);
  // With a null record, or a name that has no offset, the service type stays 0 and the lookup goes
  // on.
  if (offset != kServiceTypeOffsets.end() && record != nullptr) {
    // The field is copied out by bytes because the record arrives untyped. For "od_out" these are
    // bytes 44 to 47, so a change in the record layout must be matched in kServiceTypeOffsets.
    std::memcpy(&service_type, static_cast<const uint8_t*>(record) + offset->second,
                sizeof(service_type));
  }
  AlgOutStrFunc printer = nullptr;
  const auto by_output = registry.printers.find(output);
  if (by_output != registry.printers.end()) {
    auto exact = by_output->second.find(service_type);
    // A printer for the exact service type comes first, and kAnyServiceType is tried only when
    // there is none. If "od_out" has just its default printer, a record with service type 3 ends
    // up at OdOutToStr.
    if (exact == by_output->second.end()) exact = by_output->second.find(kAnyServiceType);
    if (exact != by_output->second.end()) printer = exact->second;
  }
  QVAI_LOG(INFO) << "get print output_name:" << full_name << "func:" << PrinterAddress(printer);
  registry.cache[full_name] = printer;
  return printer;
}

// Registers the built-in printers as fallbacks, so a printer for an exact service type still takes
// precedence. It skips AlgOutRegFunc on purpose: for names without an offset, such as "frame",
// that function would replace kAnyServiceType with 0.
qvpipe::Status RegisterDefaultAlgOutStrFunc() {
  RegisterAlgOutStrFunc("frame", kAnyServiceType, &PicToStr);
  RegisterAlgOutStrFunc("od_out", kAnyServiceType, &OdOutToStr);
  RegisterAlgOutStrFunc("oc_out", kAnyServiceType, &OcOutToStr);
  // Outputs without a real printer get one that writes an error object, so a lookup yields a
  // callable function instead of nullptr.
  RegisterAlgOutStrFunc("ot_out", kAnyServiceType, &UnsupportedOutToStr);
  RegisterAlgOutStrFunc("tba_out", kAnyServiceType, &UnsupportedOutToStr);
  RegisterAlgOutStrFunc("qvai_result", kAnyServiceType, &UnsupportedOutToStrIndented);
  RegisterAlgOutStrFunc("detect_result", kAnyServiceType, &UnsupportedOutToStr);
  return qvpipe::OkStatus();
}

// The text argument works both ways: it brings in the full output name and carries out the JSON.
// Every path returns 1, so a failure shows only as an object with an "error" key in the text,
// never in the return value.
int AlgOutToStr(std::string& text, const void* record) {
  const AlgOutStrFunc printer = GetAlgOutStrFunc(text, record);
  if (printer == nullptr) {
    text = ErrorObject("UnSupportedStructToString");
    return 1;
  }
  std::string printed;
  // A printer reports failure with 0, for example on a null record, and whatever it had written so
  // far is dropped.
  if (printer(printed, record) == 0) {
    text = ErrorObject("FailedStructToString");
    return 1;
  }
  nlohmann::json parsed;
  // Registered printers can come from elsewhere, so their text is parsed before it is passed on.
  // Writing the parsed value again also removes the line breaks that the built-in printers put in.
  if (!qv_json::ParseText(&parsed, printed)) {
    text = ErrorObject("InvalidJson");
    return 1;
  }
  // The parse has checked the text: other than ASCII is written as it is.
  text = parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
  return 1;
}

// Describes a picture by its header fields only; no pixel data is written. The record must really
// be a qvvis_pic_v2_tag, since the cast cannot check it.
int PicToStr(std::string& text, const void* record) {
  if (record == nullptr) return 0;
  const auto& picture = *static_cast<const qvvis_pic_v2_tag*>(record);
  // The two timestamp halves are printed as signed 32-bit numbers, so a half holding 4294967295
  // appears as -1. A reader that joins them has to convert each back to unsigned first.
  nlohmann::json info = {{"width", picture.width},
                         {"height", picture.height},
                         {"stride", picture.stride},
                         {"color_space", picture.color_space},
                         {"uv_stride", picture.uv_stride},
                         {"camera_id", picture.camera_id},
                         {"rotate_flags", picture.rotate_flags},
                         {"start_x", picture.start_x},
                         {"start_y", picture.start_y},
                         {"timestamp_low", static_cast<int32_t>(picture.timestamp_low)},
                         {"timestamp_hight", static_cast<int32_t>(picture.timestamp_hight)},
                         {"fps", picture.fps},
                         {"light", static_cast<int32_t>(picture.light)}};
  text = nlohmann::json{{"index", picture.index}, {"image_info", std::move(info)}}.dump(
      kPrinterIndent);
  return 1;
}

// Prints the header fields and one entry per object. It returns 0 for a null record or a positive
// count without an array, which AlgOutToStr turns into "FailedStructToString".
int OdOutToStr(std::string& text, const void* record) {
  if (record == nullptr) return 0;
  const auto& od = *static_cast<const qvpipe_output_od_t*>(record);
  if (od.num > 0 && od.objects == nullptr) return 0;
  nlohmann::json out = {{"alg_name", od.alg_name},
                        {"service_type", od.service_type},
                        {"metadata_type", od.metadata_type},
                        {"feat_num", od.feat_count},
                        {"num", od.num}};
  // With a count of zero the "objects" key is left out altogether instead of being written as an
  // empty array, so readers must test for it.
  if (od.num > 0) {
    nlohmann::json objects = nlohmann::json::array();
    for (int32_t i = 0; i < od.num; ++i) {
      const qvpipe_od_object_t& object = od.objects[i];
      objects.push_back({{"rect", RectJson(object.rect)},
                         {"confidence", object.confidence},
                         {"coarse_type", object.coarse_type},
                         {"sub_type", object.sub_type}});
    }
    out["objects"] = std::move(objects);
  }
  text = out.dump(kPrinterIndent);
  return 1;
}

// Follows the same pattern as OdOutToStr, with the list under "meta_attr". For each object only
// the rectangle and the number of attributes are written, not the attributes themselves.
int OcOutToStr(std::string& text, const void* record) {
  if (record == nullptr) return 0;
  const auto& oc = *static_cast<const qvpipe_output_oc_t*>(record);
  // The array is needed only when the count is positive; a record with zero objects and a null
  // pointer is valid and prints just its header.
  if (oc.obj_num > 0 && oc.meta_attr == nullptr) return 0;
  nlohmann::json out = {{"obj_num", oc.obj_num}, {"service_type", oc.service_type}};
  if (oc.obj_num > 0) {
    nlohmann::json objects = nlohmann::json::array();
    for (int32_t i = 0; i < oc.obj_num; ++i) {
      const qvpipe_oc_object_t& object = oc.meta_attr[i];
      objects.push_back({{"rect", RectJson(object.rect)}, {"attr_num", object.attr_num}});
    }
    out["meta_attr"] = std::move(objects);
  }
  text = out.dump(kPrinterIndent);
  return 1;
}

// Ignores the record, so null is fine here. It returns 1 because the error object is valid JSON,
// which gives a caller of AlgOutToStr the same text as a name with no printer.
int UnsupportedOutToStr(std::string& text, const void*) {
  text = nlohmann::json{{"error", "UnSupportedStructToString"}}.dump(kPrinterIndent);
  return 1;
}

}  // namespace qvai
