// Several streams of one kind in a frame: the lookup's rule, and the
// sub-functions that read one stream of a kind refusing several through the
// module, in every order the map visits them.
#include "stream_lookup.h"

#include <memory>
#include <string>
#include <vector>

#include "qvop_nnx_platform_config.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvpipe_scene_block.h"
#include "records/qvvis_pic_v2.h"
#include "stream_orders.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

template <typename Record>
std::shared_ptr<void> ZeroRecord() {
  return std::make_shared<Record>();
}

// The names of `count` streams of `kind`, in name order.
std::vector<std::string> LookupStreamNames(size_t count, const std::string& kind) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(std::string(1, char('a' + i)) + "." + kind);
  return names;
}

std::string SeveralLine(const std::vector<std::string>& names, const std::string& kind) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return "streams " + joined + ": only one " + kind + " stream is read\n";
}

class StreamLookupTest : public SubfuncTest {};

// 0 to 3 streams of a kind, one of them null, one carried twice, beside a
// stream of another kind and a name without "."; every visit order answers
// alike.
TEST_F(StreamLookupTest, SingleStreamRuleInEveryVisitOrder) {
  int sentinel = 0;
  void* const untouched = &sentinel;
  const std::shared_ptr<void> first = ZeroRecord<qvpipe_output_oc_t>();
  const std::shared_ptr<void> second = ZeroRecord<qvpipe_output_oc_t>();
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<void>> records;
    bool found;
    void* record;  // when found
  };
  const Case cases[] = {
      {"none", {}, true, untouched},
      {"one", {first}, true, first.get()},
      {"one null", {nullptr}, true, nullptr},
      {"one record twice", {first, first}, true, first.get()},
      {"two", {first, second}, false, nullptr},
      {"one and null", {first, nullptr}, false, nullptr},
      {"three", {first, second, nullptr}, false, nullptr},
  };
  for (const Case& c : cases) {
    for (const OtherKinds others : {OtherKinds::kIgnored, OtherKinds::kRefused}) {
      SCOPED_TRACE(testing::Message()
                   << c.what << (others == OtherKinds::kRefused ? " alone" : ""));
      const std::vector<std::string> names = LookupStreamNames(c.records.size(), "oc_out");
      qvpipe::OperatorDataMap base = {{"plain", first}};
      if (others == OtherKinds::kIgnored) base["cam.frame"] = second;
      for (const qvpipe::OperatorDataMap& map : InEveryVisitOrder(base, names, c.records)) {
        log_.Clear();
        void* record = untouched;
        EXPECT_EQ(FindSingleStream(map, "oc_out", others, &record), c.found);
        if (c.found) {
          EXPECT_EQ(record, c.record);
          EXPECT_TRUE(Lines().empty());
        } else {
          EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", SeveralLine(names, "oc_out")}}));
        }
        std::vector<std::string> listed;
        for (const NamedStream& stream : StreamsOfKind(map, "oc_out"))
          listed.push_back(*stream.name);
        EXPECT_EQ(listed, names);
      }
    }
  }
  // Alone means alone: a stream of another kind is refused before any.
  qvpipe::OperatorDataMap mixed = {{"a.oc_out", first}, {"cam.frame", second}};
  void* record = nullptr;
  log_.Clear();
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
  bool role_from_record = false;  // a null record has none, so is no stream
};

// A segmentation or classification record of `kService`.
template <typename Record, int32_t kService>
std::shared_ptr<void> ServiceRecord() {
  auto record = std::make_shared<Record>();
  record->service_type = kService;
  return record;
}
std::shared_ptr<void> PictureRecord() {
  auto picture = std::make_shared<qvvis_pic_v2_t>();
  picture->width = 64;
  picture->height = 64;
  return picture;
}

const SingleReader kSingleReaders[] = {
    {"SUBFUNC_FEATUREWARPPER", "pack.func_out", "od_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_FEATUREMATCH", "match.oc_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>},
    {"SUBFUNC_BOX_POSTPROC", "box.func_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>},
    {"SUBFUNC_SELECT_BOX", "select.func_out", "ot_out", &ZeroRecord<qvpipe_output_mot_fused_t>},
    {"SUBFUNC_AISC_SPLIT_FEAT", "split.oc_out", "od_out", &ZeroRecord<qvpipe_output_od_t>},
    {"SUBFUNC_AISC_SPLIT_FEAT", "split.oc_out", "oc_out", &ZeroRecord<qvpipe_output_oc_t>},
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
};

// Two or three streams of the kind (zeroed records: empty ones), one of two
// null where a null record is a stream, in every visit order: the frame is
// refused with -2 and one line naming them, before anything of it is read.
TEST_F(StreamLookupTest, SingleStreamReadersRefuseSeveralThroughTheModule) {
  qvop_nnx_platform_config_t platform{};
  platform.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  qvpipe_scene_block_t scene{};
  for (const SingleReader& reader : kSingleReaders) {
    dir_.Write(kConfigName, ConfigNaming(reader.key));
    CreateBlock block(dir_.path(), kConfigName, 1);
    block.base()->platform_config_ptr = &platform;
    block.base()->scene = &scene;
    void* handle = nullptr;
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0) << reader.key;
    std::vector<std::vector<std::shared_ptr<void>>> sets = {
        {reader.make(), reader.make()}, {reader.make(), reader.make(), reader.make()}};
    if (!reader.role_from_record) sets.push_back({reader.make(), nullptr});
    for (const std::vector<std::shared_ptr<void>>& records : sets) {
      SCOPED_TRACE(testing::Message() << reader.key << ", " << records.size() << " " << reader.kind
                                      << (records.back() == nullptr ? ", one null" : ""));
      const std::vector<std::string> names = LookupStreamNames(records.size(), reader.kind);
      for (qvpipe::OperatorDataMap& input : InEveryVisitOrder({}, names, records)) {
        std::vector<qvpipe::OperatorDataMap> inputs = {input};
        std::vector<qvpipe::OperatorDataMap> outputs(1);
        outputs[0][reader.output] = nullptr;
        log_.Clear();
        EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), -2);
        EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", SeveralLine(names, reader.kind)},
                                                 {"Error", "process error!\n"}}));
      }
    }
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

}  // namespace
}  // namespace subfunc_test
