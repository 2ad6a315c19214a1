// The exported text interface over the real framework, graph, business
// operator and text-result operator, without the test framework (tests and
// benchmarks share it): the configuration files under a root, two test
// operators registered by type ("test_od": detections chosen by the picture
// index; "test_tba": two text events per picture), and a host side that owns
// NV12 pictures and counts what comes back.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "calculator/operator_registry.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvivs_vds.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_depend_version.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

namespace vds_e2e {

constexpr int kPictureWidth = 64;
constexpr int kPictureHeight = 48;
constexpr int kClassText = 3;       // reported as object type 17
constexpr int kClassUnknown = 999;  // reported as object type 0
constexpr auto kWait = std::chrono::seconds(60);

// What the test operators saw, for the whole process; reset per test.
struct OpRecord {
  std::mutex mutex;
  int created = 0;
  int destroyed = 0;
  int live = 0;
  bool od_block_ok = true;   // every test_od block had its size and base
  bool tba_block_ok = true;  // every test_tba block had its size, base and capability
  int32_t base_depth = 0;    // max_frame_depth of the last block
  // Control 16: the rule list record's size, count and first rule.
  struct RuleControl {
    uint32_t size = 0;
    int32_t count = 0;
    const TbaRule* rules = nullptr;
  };
  std::vector<RuleControl> rule_controls;
  int processed = 0;
  // test_od keeps the picture of index hold_index (-1: none) in the graph
  // until ReleaseHold.
  int32_t hold_index = -1;
  bool holding = false;
  std::condition_variable changed;
  void Hold(int32_t index);
  bool WaitHolding();  // false after kWait
  void ReleaseHold();
  void HoldIfChosen(int32_t index);  // test_od's side
  void Reset();
};
OpRecord& Ops();

// Detections test_od emits for picture `index`: 1 to 3, classes 3 and 999
// in turn, positions and scores from the index.
std::vector<qvpipe_od_object_t> DetectionsOf(int32_t index);

// Registers both test operators by type (a count and the table); the
// destructor releases them. `ok` tells whether the registry took them.
class TestOperators {
 public:
  TestOperators();
  ~TestOperators();
  TestOperators(const TestOperators&) = delete;
  TestOperators& operator=(const TestOperators&) = delete;
  bool ok = true;
};

// Bytes in use and presence of a memory-handle row.
struct MemRow {
  bool found = false;
  uint32_t using_bytes = 0;
  uint32_t alloc_cnt = 0;
  uint32_t free_cnt = 0;
};
MemRow FindMem(const std::string& name);

// A host picture: 64x48 NV12 planes that stay valid until the picture comes
// back, and its 536-byte record.
struct HostPicture {
  HostPicture(int32_t camera, int32_t index);
  qvvis_pic_v2_tag record{};
  std::vector<uint8_t> planes;
};

// The host's callbacks: returned pictures and announced results, waited on
// through one condition.
struct HostSide {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::pair<int32_t, int32_t>, int> returned;  // (camera, index) -> times
  std::vector<const qvvis_pic_v2_tag*> returned_records;
  int returned_total = 0;
  // Results the host gave back (marked before the call), and pictures that
  // came back before their result was given back.
  std::set<std::pair<int32_t, int32_t>> results_released;
  int early_returns = 0;
  int announced = 0;
  // Post-process calls of camera 0: (picture index, boxes).
  std::vector<std::pair<int32_t, std::vector<qvivs_vds_post_proc_box_tag>>> post_proc;
  int post_proc_other_camera = 0;

  static int Done(void* user);
  static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count);
  static int PostProc(void* user, qvivs_vds_post_proc_result_tag* result, int reserved);
  int Returned(int32_t camera, int32_t index);
  int ReturnedTotal();
  // Waits until `predicate` holds (host mutex held while it is checked).
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = kWait) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }
};

// Which test operator the graph runs.
enum class Graph { kOd, kTba };

// Writes the pipelines file, the node configuration and the application
// configuration for `graph` under `root`; the pipelines file's path.
std::string WriteTextStackFiles(const std::string& root, Graph graph);

}  // namespace vds_e2e
