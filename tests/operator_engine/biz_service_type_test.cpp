/*
 * Checks a business step that reads one integer from its JSON configuration and stamps it into the
 * output records of a call. One test covers reading the key and the log line each form leaves. The
 * other passes one list of mixed records through PostProcessWithQvpipe and reads the stamped word
 * back by raw byte offset, so a shifted record layout fails too. Log lines gather in the fixture
 * until TakeLines empties them, so each check must drain them at the right moment.
 */
#include "business_steps/biz_service_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "containers/mem_oc.h"
#include "containers/mem_od.h"
#include "containers/mem_os.h"
#include "ox_test_fixture.h"
#include "records/qvpipe_payload_records.h"

namespace biz_service_type_test {

using Lines = std::vector<ox_test::LogLine>;

// Copies the bytes out, so the record needs no particular alignment or type; the caller must keep
// byte + 4 within the record.
int32_t WordAt(const void* record, size_t byte) {
  int32_t word = 0;
  std::memcpy(&word, static_cast<const uint8_t*>(record) + byte, sizeof(word));
  return word;
}

// A record of a container, allocated from its JSON parameters.
template <typename Mem>
class ContainerRecord {
 public:
  explicit ContainerRecord(const char* params) {
    rapidjson::Document doc;
    doc.Parse(params);
    mem_.ReadParams(doc);
    record_ = mem_.AllocMem();
  }
  ~ContainerRecord() { mem_.FreeMem(record_); }
  // A copy would hold the same record pointer, and both destructors would free it.
  ContainerRecord(const ContainerRecord&) = delete;
  ContainerRecord& operator=(const ContainerRecord&) = delete;
  void* record() const { return record_; }

 private:
  Mem mem_;
  void* record_ = nullptr;
};

class BizServiceTypeTest : public ox_test::OxLogTest {};

TEST_F(BizServiceTypeTest, ServiceTypeKeyForms) {
  struct Case {
    const char* config;
    int32_t value;
    Lines lines;
  };
  const Case cases[] = {
      {R"({"service_type": 5})", 5, {{"Info", "param service_type : 5\n"}}},
      {R"({"service_type": -7})", -7, {{"Info", "param service_type : -7\n"}}},
      {R"({})", 0, {{"Warning", "node name service_type not found!\n"}}},
      {R"({"service_type": "5"})", 0, {{"Error", "node name service_type is not a int!\n"}}},
      {R"({"service_type": 5.0})", 0, {{"Error", "node name service_type is not a int!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // A new step for each case, so a value read earlier, such as -7, cannot pass for the 0
    // expected when the key is missing or is not an int.
    BizSERVICETYPE step;
    rapidjson::Document doc;
    doc.Parse(c.config);
    EXPECT_EQ(step.ReadParams(doc), 0);
    EXPECT_EQ(step.service_type, c.value);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

TEST_F(BizServiceTypeTest, EveryKnownOutputTypeTakesTheServiceType) {
  BizSERVICETYPE step;
  rapidjson::Document doc;
  doc.Parse(R"({"service_type": 5})");
  ASSERT_EQ(step.ReadParams(doc), 0);
  ContainerRecord<MemOC> oc(R"({"meta_num": 1})");
  ContainerRecord<MemOD> od(R"({"obj_num": 1})");
  ContainerRecord<MemOS> os(R"({"width": 2, "height": 2})");
  qvpipe_output_keypoint_t keypoint{};
  keypoint.size = 128;
  keypoint.struct_type = QVPIPE_STRUCT_TYPE_KEYPOINT;
  qvpipe_output_ig_t ig{};
  ig.size = 128;
  ig.struct_type = QVPIPE_STRUCT_TYPE_IMAGE;
  // An output type without a service word: every byte stays.
  uint32_t other[32];
  // The fill makes any stray write visible: an untouched word reads 0x5a5a5a5a, not 5.
  std::memset(other, 0x5a, sizeof(other));
  other[0] = 128;
  other[1] = 4;
  uint32_t other_before[32];
  std::memcpy(other_before, other, sizeof(other));
  // The null and the unknown type sit mid-list, so the last two records get their 5 only if the
  // step carries on past both.
  std::vector<void*> outputs = {oc.record(), &keypoint,   od.record(), nullptr,
                                other,       os.record(), &ig};
  // Drops the lines logged during setup, leaving the final check only those of
  // PostProcessWithQvpipe.
  TakeLines();
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  struct Word {
    const char* what;
    const void* record;
    size_t byte;
  };
  const Word words[] = {{"type 1", oc.record(), 20},
                        {"type 9", &keypoint, 20},
                        {"type 2", od.record(), 44},
                        {"type 3", os.record(), 28},
                        {"type 29", &ig, 16}};
  for (const Word& w : words) EXPECT_EQ(WordAt(w.record, w.byte), 5) << w.what;
  EXPECT_EQ(std::memcmp(other, other_before, sizeof(other)), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "unsupported output type 4! skip!\n"}}));
}

}  // namespace biz_service_type_test
