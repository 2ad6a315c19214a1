// Several streams of one kind in a frame: the lookup's rule, and the
// sub-functions that read one stream of a kind refusing several through the
// module, in every order the map visits them.
#include "stream_lookup.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qvop_nnx_platform_config.h"
#include "records/qvpipe_medical_teaching.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvpipe_scene_block.h"
#include "records/qvvis_pic_v2.h"
#include "stream_orders.h"
#include "subfunc_fixture.h"
#include "subfunc_xray/xray_result_filters.h"

namespace subfunc_test {
namespace {

// Checks the one-stream-per-kind rule at two levels. The first test calls StreamsOfKind and
// FindSingleStream directly on small maps; the second sends frames to the sub-functions listed in
// kSingleReaders through ocr_func_create, ocr_func_process and ocr_func_destroy, and expects the
// same refusal text. Both name their streams with LookupStreamNames, spread the records with
// InEveryVisitOrder and build the expected log line with SeveralLine, so the wording is kept in
// one place. The fixture's log gathers lines from every call, which is why it is cleared before
// each call whose lines are compared.
template <typename Record>
std::shared_ptr<void> ZeroRecord() {
  // make_shared value-initialises the record, so a plain struct comes out zeroed. The
  // shared_ptr<void> keeps the deleter of the real type, so the record is destroyed as a Record
  // although the map sees only void.
  return std::make_shared<Record>();
}

// The names of `count` streams of `kind`, in name order.
std::vector<std::string> LookupStreamNames(size_t count, const std::string& kind) {
  std::vector<std::string> names;
  // A count of 2 and the kind "oc_out" give "a.oc_out" and "b.oc_out". The single letter keeps
  // name order equal to index order, which the expected refusal line relies on.
  for (size_t i = 0; i < count; ++i) names.push_back(std::string(1, char('a' + i)) + "." + kind);
  return names;
}

std::string SeveralLine(const std::vector<std::string>& names, const std::string& kind) {
  std::string joined;
  // The parentheses matter: without them the name would be added to the ", " branch only, and the
  // first name would be lost. Two names give "streams a.oc_out, b.oc_out: only one oc_out stream
  // is read".
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return "streams " + joined + ": only one " + kind + " stream is read\n";
}

class StreamLookupTest : public SubfuncTest {};

// 0 to 3 streams of a kind, one of them null, one record under two names,
// beside a stream of another kind and a name without "."; every visit order
// answers alike. Names carrying one record are one stream, listed (and
// named in the refusal) under the first of its names.
TEST_F(StreamLookupTest, SingleStreamRuleInEveryVisitOrder) {
  // The address of a local serves as a pointer that no record can have. If it is still there after
  // the call, the lookup did not write its result.
  int sentinel = 0;
  void* const untouched = &sentinel;
  const std::shared_ptr<void> first = ZeroRecord<qvpipe_output_oc_t>();
  const std::shared_ptr<void> second = ZeroRecord<qvpipe_output_oc_t>();
  struct Case {
    const char* what;
    // One entry per name, so the number of names follows from it. The expected number of streams
    // can be smaller: {first, first} has two names and one stream.
    std::vector<std::shared_ptr<void>> records;
    size_t streams;
    // True also when there is no stream at all: absence is not an error, and the caller's pointer
    // is then left as it was. That differs from one null stream, where the lookup succeeds and
    // writes nullptr.
    bool found;
    void* record;  // when found
  };
  const Case cases[] = {
      {"none", {}, 0, true, untouched},
      {"one", {first}, 1, true, first.get()},
      {"one null", {nullptr}, 1, true, nullptr},
      {"one record twice", {first, first}, 1, true, first.get()},
      {"null twice", {nullptr, nullptr}, 1, true, nullptr},
      {"two", {first, second}, 2, false, nullptr},
      {"one and null", {first, nullptr}, 2, false, nullptr},
      {"one record twice and another", {first, second, first}, 2, false, nullptr},
      {"three", {first, second, nullptr}, 3, false, nullptr},
  };
  for (const Case& c : cases) {
    // Each case runs under both policies for other kinds. The answers are the same because the
    // stream of another kind is put in the map only when it is to be ignored.
    for (const OtherKinds others : {OtherKinds::kIgnored, OtherKinds::kRefused}) {
      SCOPED_TRACE(testing::Message()
                   << c.what << (others == OtherKinds::kRefused ? " alone" : ""));
      const std::vector<std::string> names = LookupStreamNames(c.records.size(), "oc_out");
      // The name without "." carries the same record as a real stream, so the lookup must go by
      // the name and neither count this entry nor take it for another kind, even under kRefused.
      qvpipe::OperatorDataMap base = {{"plain", first}};
      if (others == OtherKinds::kIgnored) base["cam.frame"] = second;
      // With no records there is still one map, so the "none" case is tested too. Three records
      // give six maps; a repeated record makes some of them equal, which does no harm.
      for (const qvpipe::OperatorDataMap& map : InEveryVisitOrder(base, names, c.records)) {
        const std::vector<NamedStream> streams = StreamsOfKind(map, "oc_out");
        ASSERT_EQ(streams.size(), c.streams);
        std::vector<std::string> listed;
        for (const NamedStream& stream : streams) {
          listed.push_back(*stream.name);
          // Listed under its first name, and once.
          for (const std::string& name : names) {
            if (map.at(name).get() != stream.record) continue;
            EXPECT_EQ(*stream.name, name);
            break;
          }
        }
        EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
        log_.Clear();
        // Reset for every map, so that a value written by the previous call cannot pass for the
        // result of this one.
        void* record = untouched;
        EXPECT_EQ(FindSingleStream(map, "oc_out", others, &record), c.found);
        if (c.found) {
          EXPECT_EQ(record, c.record);
          EXPECT_TRUE(Lines().empty());
        } else {
          // The expected line is built from the listed names, not from all names. With {first,
          // second, first}, the order a=first, b=first, c=second lists a and c, while a=first,
          // b=second, c=first lists a and b.
          EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", SeveralLine(listed, "oc_out")}}));
        }
      }
    }
  }
  // Alone means alone: a stream of another kind is refused before any.
  qvpipe::OperatorDataMap mixed = {{"a.oc_out", first}, {"cam.frame", second}};
  void* record = nullptr;
  log_.Clear();
  // The oc_out stream is single and would be found under kIgnored. Under kRefused the frame stream
  // beside it makes the lookup fail with its own message, not with the line about several streams.
  EXPECT_FALSE(FindSingleStream(mixed, "oc_out", OtherKinds::kRefused, &record));
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input_type_name not supported\n"}}));
}

// A sub-function and one input kind of which it reads one stream, with a
// maker of such records (the belt's segmentations and classifications take
// their role from the record).
struct SingleReader {
  const char* key;
  const char* output;
  const char* kind;
  std::shared_ptr<void> (*make)();
  // When set, the test leaves out the pair of one record and one null, because a null then does
  // not count as a second stream of the same role and the refusal line would not be the expected
  // one.
  bool null_is_no_stream = false;           // the role comes from the record, or a null is skipped
  void (*prepare)(void* handle) = nullptr;  // what the reader needs before a frame
  const char* params = "{}";                // its "alg_params"
};

// The marker sub-functions read no frame before their circle is set.
void SetTeachingCircle(void* handle) {
  // The value-initialised parameter leaves all fields but the circle zero. The ASSERT below ends
  // only this helper, so after a failure the calling test goes on to its frames.
  MedicalTeachingParam param{};
  param.center_x = 200;
  param.center_y = 200;
  param.radius = 50;
  ASSERT_EQ(ocr_func_control(handle, QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param), 0);
}

// A segmentation or classification record of `kService`.
template <typename Record, int32_t kService>
std::shared_ptr<void> ServiceRecord() {
  // The service type is a template argument, not a parameter, so that each instance is a plain
  // function without arguments and fits the make pointer of SingleReader.
  auto record = std::make_shared<Record>();
  record->service_type = kService;
  return record;
}
std::shared_ptr<void> PictureRecord() {
  // Only the size is set and the plane addresses stay null, so these rows depend on the refusal
  // coming before any sample is read.
  auto picture = std::make_shared<qvvis_pic_v2_t>();
  picture->width = 64;
  picture->height = 64;
  return picture;
}

// One row for each pairing of sub-function and kind. Where the service type gives a stream its
// role, a kind has a row per role: SUBFUNC_COMMONBELT has os_out rows for 100 and for 1. Rows with
// their own parameters or a prepare function need these to reach the frame check. A sub-function
// that reads another kind once gets a new row here.
const SingleReader kSingleReaders[] = {
    {"SUBFUNC_FEATUREWARPPER", "pack.func_out", "od_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_FEATUREMATCH", "match.oc_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>},
    {"SUBFUNC_BOX_POSTPROC", "box.func_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>},
    {"SUBFUNC_SELECT_BOX", "select.func_out", "ot_out", &ZeroRecord<qvpipe_output_mot_fused_t>},
    {"SUBFUNC_AISC_SPLIT_FEAT", "split.oc_out", "od_out", &ZeroRecord<qvpipe_output_od_t>, false,
     nullptr, R"({"feature_size": 512})"},
    {"SUBFUNC_AISC_SPLIT_FEAT", "split.oc_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>, false,
     nullptr, R"({"feature_size": 512})"},
    {"SUBFUNC_MOTIONSENSE", "motion.od_out", "oc_out", (&ServiceRecord<qvpipe_output_oc_t, 6>)},
    {"SUBFUNC_MOTIONSENSE", "motion.od_out", "frame", &PictureRecord},
    {"SUBFUNC_MOTIONSENSE", "motion.od_out", "per_frame_info",
     &ZeroRecord<qvpipe_per_frame_info_t>},
    {"SUBFUNC_COMMONBELT", "belt.func_out", "frame", &PictureRecord},
    {"SUBFUNC_COMMONBELT", "belt.func_out", "ot_out", &ZeroRecord<qvpipe_output_mot_fused_t>},
    {"SUBFUNC_COMMONBELT", "belt.func_out", "os_out", (&ServiceRecord<qvpipe_output_os_t, 100>),
     true},
    {"SUBFUNC_COMMONBELT", "belt.func_out", "os_out", (&ServiceRecord<qvpipe_output_os_t, 1>),
     true},
    {"SUBFUNC_COMMONBELT", "belt.func_out", "oc_out", (&ServiceRecord<qvpipe_output_oc_t, 6>),
     true},
    {"SUBFUNC_COMMONBELT", "belt.func_out", "oc_out", (&ServiceRecord<qvpipe_output_oc_t, 2>),
     true},
    {"SUBFUNC_COMMONBELT_EDA", "belt.func_out", "frame", &PictureRecord},
    {"SUBFUNC_COMMONBELT_EDA", "belt.func_out", "os_out", (&ServiceRecord<qvpipe_output_os_t, 100>),
     true},
    {"SUBFUNC_COMMONBELT_EDA", "belt.func_out", "oc_out", (&ServiceRecord<qvpipe_output_oc_t, 6>),
     true},
    {"SUBFUNC_POLYGON", "poly.func_out", "os_out", &ZeroRecord<qvpipe_output_os_t>},
    {"SUBFUNC_POLYGON", "poly.func_out", "frame", &PictureRecord},
    {"SUBFUNC_REGION_PERCENT", "region.func_out", "os_out", &ZeroRecord<qvpipe_output_os_t>},
    {"SUBFUNC_XCODE", "codes.od_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>},
    {"SUBFUNC_BOARDWRITING", "board.func_out", "od_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_BOARDWRITING", "board.func_out", "frame", &PictureRecord},
    {"SUBFUNC_LOGISTIC_FENCE", "fence.func_out", "os_out", &ZeroRecord<qvpipe_output_os_t>},
    {"SUBFUNC_LOGISTIC_PARK_FUSE", "park.func_out", "os_out", &ZeroRecord<qvpipe_output_os_t>},
    {"SUBFUNC_LOGISTIC_PARK_FUSE", "park.func_out", "frame", &PictureRecord},
    {"SUBFUNC_LOGISTIC_PARK_FUSE", "park.func_out", "od_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_LOGISTIC_PARK_FUSE", "park.func_out", "per_frame_info",
     &ZeroRecord<qvpipe_per_frame_info_t>},
    {"SUBFUNC_LOGISTIC_PARK_FUSE", "park.func_out", "oc_out",
     (&ServiceRecord<qvpipe_output_oc_t, 9>), true},
    {"SUBFUNC_LOGISTIC_PARK_FUSE", "park.func_out", "oc_out",
     (&ServiceRecord<qvpipe_output_oc_t, 3>), true},
    {"SUBFUNC_GESEA", "mt.medical_teaching_out", "od_out", &ZeroRecord<qvpipe_output_od_t>, false,
     &SetTeachingCircle},
    {"SUBFUNC_GESEA", "mt.medical_teaching_out", "per_frame_info",
     &ZeroRecord<qvpipe_per_frame_info_t>, false, &SetTeachingCircle},
    {"SUBFUNC_GESEA_EX2", "mt.medical_teaching_out", "od_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_GESEA_EX2", "mt.medical_teaching_out", "frame", &PictureRecord},
    {"SUBFUNC_GESEA_EX2", "mt.medical_teaching_out", "per_frame_info",
     &ZeroRecord<qvpipe_per_frame_info_t>},
    {"SUBFUNC_GESEA_EX3", "mt.medical_teaching_out", "frame", &PictureRecord},
    {"SUBFUNC_GESEA_EX3", "mt.medical_teaching_out", "per_frame_info",
     &ZeroRecord<qvpipe_per_frame_info_t>},
    {"SUBFUNC_IQA", "quality.func_out", "frame", &PictureRecord, true},
    {"SUBFUNC_XRAY_OBJ_NMS", "nms.od_out", "od_out", &ZeroRecord<qvpipe_output_od_t>, true},
    {"SUBFUNC_XRAY_OBJ_FILTER", "filter.od_out", "od_out", &ZeroRecord<qvpipe_output_od_t>, true},
    {"SUBFUNC_XRAY_OBJ_TYPEMAP", "typemap.od_out", "od_out", &ZeroRecord<qvpipe_output_od_t>, true},
    {"SUBFUNC_AISC_STRATEGY", "scene.oc_out", "frame", &PictureRecord},
    {"SUBFUNC_AISC_STRATEGY", "scene.oc_out", "oc_out", (&ServiceRecord<qvpipe_output_oc_t, 55>),
     true},
    {"SUBFUNC_AISC_STRATEGY", "scene.oc_out", "oc_out", (&ServiceRecord<qvpipe_output_oc_t, 32>),
     true},
    // The X-ray result filters refuse a null record on its own line: no
    // null rows (role_from_record) for them.
    {"SUBFUNC_XRAY_HISTORY_OBJ_FILTER", "x.od_out", "frame", &PictureRecord, true},
    {"SUBFUNC_XRAY_HISTORY_OBJ_FILTER", "x.od_out", "od_out", &ZeroRecord<qvpipe_output_od_t>,
     true},
    {"SUBFUNC_XRAY_FC_RES_FILTER", "x.od_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>, true},
    {"SUBFUNC_XRAY_FC_RES_FILTER", "x.od_out", "od_out", &ZeroRecord<qvpipe_output_od_t>, true},
    {"SUBFUNC_XRAY_IMPENETRABLE", "x.od_out", "frame", &PictureRecord, true},
    {"SUBFUNC_XRAY_IMPENETRABLE", "x.od_out", "od_out", &ZeroRecord<qvpipe_output_od_t>, true},
    {"SUBFUNC_XRAY_MAINBODY_RES_FILTER", "x.od_out", "od_out",
     (&ServiceRecord<qvpipe_output_od_t, subfunc_xray::kXrayServiceReference>), true},
    {"SUBFUNC_XRAY_MAINBODY_RES_FILTER", "x.od_out", "od_out",
     (&ServiceRecord<qvpipe_output_od_t, subfunc_xray::kXrayServiceResult>), true},
    {"SUBFUNC_XRAY_OBJ2ATTR", "x.od_out", "od_out",
     (&ServiceRecord<qvpipe_output_od_t, subfunc_xray::kXrayServiceBag>), true, nullptr,
     R"({"max_bag_num": 1})"},
    {"SUBFUNC_XRAY_IMFUSION", "x.frame", "multidata_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_XRAY_MASK_ALIGN_EN", "x.od_out", "multidata_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_XRAY_MASK_ALIGN_EN", "x.od_out", "os_out", &ZeroRecord<qvpipe_output_os_t>},
    {"SUBFUNC_XRAY_LIQUID_FINDAB", "x.od_out", "frame", &PictureRecord},
    {"SUBFUNC_XRAY_LIQUID_FINDAB", "x.od_out", "os_out", &ZeroRecord<qvpipe_output_os_t>},
    {"SUBFUNC_XRAY_TRACK", "x.oc_out", "frame", &PictureRecord},
    // The scale detector's verdict (service 38).
    {"SUBFUNC_XRAY_TRACK", "x.oc_out", "oc_out", (&ServiceRecord<qvpipe_output_oc_t, 38>), true},
};

// Two or three streams of the kind (zeroed records: empty ones), one of two
// null where a null record is a stream, in every visit order: the frame is
// refused with -2 and one line naming them, before anything of it is read.
TEST_F(StreamLookupTest, SingleStreamReadersRefuseSeveralThroughTheModule) {
  // Declared outside the loop because each creation block only points to the platform
  // configuration and the scene; both have to outlive every handle made from them.
  qvop_nnx_platform_config_t platform{};
  platform.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  qvpipe_scene_block_t scene{};
  for (const SingleReader& reader : kSingleReaders) {
    // For SUBFUNC_POLYGON the text becomes {"alg_name": "SUBFUNC_POLYGON", "alg_params": {}}. Each
    // row writes the same file anew, so it must be written before the handle of that row is
    // created.
    dir_.Write(kConfigName, std::string(R"({"alg_name": ")") + reader.key + R"(", "alg_params": )" +
                                reader.params + "}");
    CreateBlock block(dir_.path(), kConfigName, 1);
    block.base()->platform_config_ptr = &platform;
    block.base()->scene = &scene;
    void* handle = nullptr;
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0) << reader.key;
    // Runs once per handle, after creation and before the first frame, since the setting belongs
    // to the handle.
    if (reader.prepare != nullptr) reader.prepare(handle);
    // Every make() call returns a record of its own. One record under two names would count as a
    // single stream and the frame would not be refused.
    std::vector<std::vector<std::shared_ptr<void>>> sets = {
        {reader.make(), reader.make()}, {reader.make(), reader.make(), reader.make()}};
    // With this set a row sends ten frames (2 + 6 + 2 visit orders), without it eight. All of them
    // go to the same handle, so a refused frame must not change how the next one is answered.
    if (!reader.null_is_no_stream) sets.push_back({reader.make(), nullptr});
    for (const std::vector<std::shared_ptr<void>>& records : sets) {
      SCOPED_TRACE(testing::Message() << reader.key << ", " << records.size() << " " << reader.kind
                                      << (records.back() == nullptr ? ", one null" : ""));
      const std::vector<std::string> names = LookupStreamNames(records.size(), reader.kind);
      // The base map is empty, so the frame holds nothing but the streams in question. Other
      // inputs the sub-function may want are absent, and the refusal must still be the first thing
      // reported.
      for (qvpipe::OperatorDataMap& input : InEveryVisitOrder({}, names, records)) {
        std::vector<qvpipe::OperatorDataMap> inputs = {input};
        std::vector<qvpipe::OperatorDataMap> outputs(1);
        // The output stream is named but carries no record, so a reader that went on to fill its
        // result would have nowhere to write.
        outputs[0][reader.output] = nullptr;
        log_.Clear();
        EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), -2);
        // All records in a set are distinct, so all names appear in the line, unlike in the lookup
        // test. The line naming the streams comes first and the general failure line after it; any
        // further line fails the comparison.
        EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", SeveralLine(names, reader.kind)},
                                                 {"Error", "process error!\n"}}));
      }
    }
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

}  // namespace
}  // namespace subfunc_test
