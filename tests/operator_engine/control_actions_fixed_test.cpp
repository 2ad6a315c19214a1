/*
 * Checks the control kinds whose payload is a record of fixed size that is copied byte for byte.
 * FixedCases lists for each kind its size, a function that fills the fields it logs, and the
 * expected Always lines. Two tests walk that table through ControlActionManager: one compares the
 * copy and the log after the caller's memory is gone, the other sets twice and expects the same
 * buffer to be overwritten.
 */
#include "control_actions/control_actions_fixed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"

namespace control_actions_fixed_test {

using ControlActionsFixedTest = ox_test::OxLogTest;

// The caller's payload: exactly `bytes` bytes on the heap, so a copy that
// reads past them is caught, each byte distinct from its neighbours.
std::unique_ptr<uint8_t[]> Payload(size_t bytes, uint8_t seed) {
  std::unique_ptr<uint8_t[]> payload(new uint8_t[bytes]);
  // The step of 7 is odd, so values repeat only after 256 bytes and a shifted copy cannot match.
  for (size_t i = 0; i < bytes; ++i) payload[i] = static_cast<uint8_t>(seed + 7 * i);
  return payload;
}

// Copies through memcpy because the record is a plain byte array with no int32_t objects in it.
void PutWord(uint8_t* record, size_t offset, int32_t value) {
  std::memcpy(record + offset, &value, sizeof(value));
}

void PutPointer(uint8_t* record, size_t offset, const void* pointer) {
  // The slot is 8 bytes wide on every platform, so a 32-bit pointer is widened first and the
  // offsets stay the same.
  uint64_t slot = reinterpret_cast<uintptr_t>(pointer);
  std::memcpy(record + offset, &slot, sizeof(slot));
}

// The caller's arrays of the comparison kinds, alive during the Set only.
struct CompareArrays {
  qvivs_compare_db_entry_t db[2] = {};
  int32_t obj_type[2] = {1, 2};
  int32_t obj_subtype[2] = {5, 6};
  int32_t db_id[1] = {7};
};

// bytes must be the exact record size of the kind, since both the payload and the comparison use
// it.
struct FixedCase {
  int32_t kind;
  size_t bytes;
  // Fills the named fields of the payload.
  void (*fill)(uint8_t* record, CompareArrays* arrays);
  std::vector<std::string> always;
};

void FillNothing(uint8_t*, CompareArrays*) {}

// The log prints function, sub-function, scene and sub-scene, which is not the order of the
// offsets.
void FillScene(uint8_t* record, CompareArrays*) {
  PutWord(record, 8, 70);   // scene
  PutWord(record, 12, 3);   // function
  PutWord(record, 68, 4);   // sub-function
  PutWord(record, 72, 80);  // sub-scene
}

void FillSensity(uint8_t* record, CompareArrays*) {
  PutWord(record, 8, 55);
  PutWord(record, 12, 2);
  // The field is logged as unsigned, so -1 appears as 4294967295.
  PutWord(record, 16, -1);
}

void FillDbInfo(uint8_t* record, CompareArrays* arrays) {
  arrays->db[0].db_id = 11;
  arrays->db[0].similarity = 0.5f;
  arrays->db[1].db_id = 12;
  arrays->db[1].similarity = 0.75f;
  // The array pointer fills bytes 8 to 15, followed by the entry count at 16 and the channel at
  // 20.
  PutPointer(record, 8, arrays->db);
  PutWord(record, 16, 2);
  PutWord(record, 20, 3);
}

void FillQbic(uint8_t* record, CompareArrays*) { PutWord(record, 16, 9); }

void FillCfgInfo(uint8_t* record, CompareArrays* arrays) {
  PutWord(record, 8, 4);
  // This one count covers both object arrays, which are logged in pairs; the db ids have their own
  // count at offset 40.
  PutWord(record, 12, 2);
  PutPointer(record, 16, arrays->obj_type);
  PutPointer(record, 24, arrays->obj_subtype);
  PutPointer(record, 32, arrays->db_id);
  PutWord(record, 40, 1);
}

// Kinds 1012 and 2006 share layout and log text, as do 1013 and 2005. An empty list means that the
// kind must log nothing at Always.
const std::vector<FixedCase>& FixedCases() {
  static const std::vector<FixedCase> cases = {
      {4, 128, FillNothing, {}},
      {5, 256, FillScene, {"func 3\n", "subfunc 4\n", "scene 70\n", "subscene 80\n"}},
      {7,
       128,
       FillSensity,
       {"get sensity value 55\n", "get sensity camera_id 2\n", "get sensity disable 4294967295\n"}},
      {1012,
       128,
       FillDbInfo,
       {"Channel[3],db_num[2],active db info sent successfully!\n", "db_id[11],similarity[0.50]\n",
        "db_id[12],similarity[0.75]\n"}},
      {2006,
       128,
       FillDbInfo,
       {"Channel[3],db_num[2],active db info sent successfully!\n", "db_id[11],similarity[0.50]\n",
        "db_id[12],similarity[0.75]\n"}},
      {1013, 64, FillQbic, {"Channel[9],qbic handle sent successfully!\n"}},
      {2005, 64, FillQbic, {"Channel[9],qbic handle sent successfully!\n"}},
      {1014,
       128,
       FillCfgInfo,
       {"Channel[4],db_num[1],obj_num[2],cfg info sent successfully!\n",
        "obj_type[1],obj_subtype[5]\n", "obj_type[2],obj_subtype[6]\n", "db_id[7]\n"}},
      {1033, 8, FillNothing, {}},
      {1035, 128, FillNothing, {}},
      {1049, 64, FillNothing, {}},
  };
  return cases;
}

TEST_F(ControlActionsFixedTest, EachKindCopiesItsBytesAndLogsItsFields) {
  for (const FixedCase& c : FixedCases()) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    ControlActionManager panel;
    std::unique_ptr<uint8_t[]> payload = Payload(c.bytes, static_cast<uint8_t>(c.kind));
    std::unique_ptr<CompareArrays> arrays(new CompareArrays);
    c.fill(payload.get(), arrays.get());
    // Taken before the Set, so the later comparison does not depend on the payload.
    std::vector<uint8_t> sent(payload.get(), payload.get() + c.bytes);
    ASSERT_EQ(panel.Set(c.kind, payload.get()), 0);
    std::vector<std::string> always;
    for (const auto& line : TakeLines()) {
      if (line.first == "Always") always.push_back(line.second);
    }
    EXPECT_EQ(always, c.always);
    // The caller's records die right after the call.
    payload.reset();
    arrays.reset();
    const auto* copy = static_cast<const uint8_t*>(panel.Get(c.kind));
    ASSERT_NE(copy, nullptr);
    // Pointer slots are compared as raw bytes as well: the copy still holds the addresses of the
    // destroyed arrays, so they must not be followed.
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + c.bytes), sent);
  }
}

TEST_F(ControlActionsFixedTest, EverySetOverwritesTheWholeCopyInPlace) {
  for (const FixedCase& c : FixedCases()) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    ControlActionManager panel;
    CompareArrays arrays;
    std::unique_ptr<uint8_t[]> first = Payload(c.bytes, 1);
    c.fill(first.get(), &arrays);
    ASSERT_EQ(panel.Set(c.kind, first.get()), 0);
    void* copy = panel.Get(c.kind);
    // Seeds 1 and 100 make every byte outside the filled fields differ, so a byte left over from
    // the first Set would show.
    std::unique_ptr<uint8_t[]> second = Payload(c.bytes, 100);
    c.fill(second.get(), &arrays);
    ASSERT_EQ(panel.Set(c.kind, second.get()), 0);
    // A pointer obtained from Get stays valid over a later Set of the same kind.
    EXPECT_EQ(panel.Get(c.kind), copy);
    EXPECT_EQ(std::memcmp(copy, second.get(), c.bytes), 0);
  }
}

}  // namespace control_actions_fixed_test
