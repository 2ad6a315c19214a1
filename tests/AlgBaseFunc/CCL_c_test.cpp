// The plain unit's connected-component labelling: connectivity, minimum
// area, statistics records and a full buffer, the numbering by root runs,
// the label types, refusals, and seeded images against a flood fill.
#include "algutils/CCL_c.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_buffer.h"
#include "tensor_fixture.h"

namespace ccl_test {

using namespace tensor_test;
using Record = qvivs_alg_utils_CCL_output_label_info_t;

// A region found by the reference flood fill.
struct Region {
  std::vector<std::pair<int, int>> pixels;  // (row, column)
  // The minimums start far above any column or row, and the ends at -1, so the first pixel
  // replaces all four. The ends are exclusive: a lone pixel in column 2 gives x_min 2 and x_end 3,
  // matching the records it is compared with.
  int x_min = 1 << 30, y_min = 1 << 30, x_end = -1, y_end = -1;
};

// 4- or 8-connected regions of the '#' cells, in no particular order.
std::vector<Region> FloodFill(const std::vector<std::string>& mask, int connectivity) {
  // The mask needs at least one row, and its rows must share the length of the first, because that
  // length bounds the column index for all of them.
  const int rows = static_cast<int>(mask.size());
  const int cols = static_cast<int>(mask[0].size());
  std::vector<int> seen(static_cast<size_t>(rows * cols), 0);
  std::vector<Region> regions;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (mask[r][c] != '#' || seen[r * cols + c]) continue;
      Region region;
      std::vector<std::pair<int, int>> stack = {{r, c}};
      // A cell is marked when it is pushed, not when it is popped. Marking it later would let two
      // neighbours push the same cell, and the duplicate would inflate the pixel count that stands
      // for the area.
      seen[r * cols + c] = 1;
      while (!stack.empty()) {
        const auto [y, x] = stack.back();
        stack.pop_back();
        region.pixels.push_back({y, x});
        region.x_min = std::min(region.x_min, x);
        region.y_min = std::min(region.y_min, y);
        region.x_end = std::max(region.x_end, x + 1);
        region.y_end = std::max(region.y_end, y + 1);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // The centre is skipped for both connectivities. With 4, steps that move in both
            // directions are dropped too, which leaves four neighbours of the eight.
            if ((dy == 0 && dx == 0) || (connectivity == 4 && dy != 0 && dx != 0)) continue;
            const int ny = y + dy, nx = x + dx;
            if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
            if (mask[ny][nx] != '#' || seen[ny * cols + nx]) continue;
            seen[ny * cols + nx] = 1;
            stack.push_back({ny, nx});
          }
      }
      regions.push_back(region);
    }
  return regions;
}

class CclTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  struct Job {
    Tensor src;
    Tensor labels;
    void* stats = nullptr;
    uint32_t capacity = 0;
  };
  // A mask ('#' non-zero), labels of `label_type` (bytes preset) and a
  // statistics buffer of `capacity` records (bytes preset).
  Job Prepare(const std::vector<std::string>& mask, int label_type = QVOP_MATRIX_32S,
              uint32_t capacity = 64) {
    const int rows = static_cast<int>(mask.size());
    const int cols = static_cast<int>(mask[0].size());
    Job job;
    job.src = Make({rows, cols}, Code(U8));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        int index[2] = {r, c};
        // Foreground is written as 255 and background as 0; a mask character other than '#' counts
        // as background.
        WriteValue(job.src.At(index, 0), U8, mask[r][c] == '#' ? 255 : 0);
      }
    job.labels = Make({rows, cols}, label_type);
    job.capacity = capacity;
    job.stats = Buffer(capacity * sizeof(Record));
    // The preset bytes let a test tell a record word that the call wrote from one it left alone.
    memset(QVOP_Buffer_Ptr(job.stats), 0xA5, capacity * sizeof(Record));
    return job;
  }
  // Both arguments after the connectivity receive min_area, whereas the direct CCL_t call further
  // down takes a single value in that place. The result is the status of the public call.
  int Label(Job& job, int connectivity, int min_area) {
    void* src[1] = {job.src.matrix};
    void* labels[1] = {job.labels.matrix};
    void* stats[1] = {job.stats};
    return QVIVS_ALG_Utils_CCL(handle_, src, 1, connectivity, min_area, min_area, labels, stats);
  }
  // Reading through the tensor's own base type into a double lets the same expectation serve
  // 8-bit, 16-bit and 32-bit labels.
  static double LabelAt(const Job& job, int r, int c) {
    int index[2] = {r, c};
    return ReadValue(job.labels.At(index, 0), job.labels.Base());
  }
  // An element counts as untouched when each of its bytes still holds the fill, so a 32-bit label
  // checks four bytes. In an 8-bit tensor a real label 165 would look the same as the fill, so
  // keep such masks to few regions.
  static bool LabelUntouched(const Job& job, int r, int c) {
    int index[2] = {r, c};
    const int bytes = kBaseBytes[job.labels.Base()];
    for (int b = 0; b < bytes; ++b)
      if (job.labels.At(index, 0)[b] != 0xA5) return false;
    return true;
  }
  // The record is copied out of the raw buffer bytes. Nothing here checks i, so callers must keep
  // it below the capacity given to Prepare.
  static Record RecordAt(const Job& job, uint32_t i) {
    Record record;
    memcpy(&record, static_cast<uint8_t*>(QVOP_Buffer_Ptr(job.stats)) + i * sizeof(Record),
           sizeof(record));
    return record;
  }
  static std::pair<unsigned, unsigned> Range(const Job& job) {
    // The tests expect multiples of 32, so a range that was not filled in stays at 99 and cannot
    // pass for an empty or a valid one.
    unsigned start = 99, length = 99;
    QVOP_Buffer_GetActiveRange(job.stats, &start, &length);
    return {start, length};
  }
};

TEST_F(CclTest, NoForegroundWritesNothing) {
  Job job = Prepare({"....", "...."});
  EXPECT_EQ(Label(job, 8, 0), 0);
  EXPECT_TRUE(Untouched(job.labels));
  // Success without regions is reported as an empty active range, not as an error code.
  EXPECT_EQ(Range(job), std::make_pair(0u, 0u));
}

TEST_F(CclTest, CornerContactDependsOnConnectivity) {
  const struct {
    int connectivity;
    int regions;
  } rows[] = {{8, 1}, {4, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.connectivity);
    Job job = Prepare({"#.", ".#"});
    ASSERT_EQ(Label(job, row.connectivity, 0), 0);
    EXPECT_EQ(Range(job), std::make_pair(0u, static_cast<unsigned>(row.regions * 32)));
    EXPECT_EQ(LabelAt(job, 0, 0), 1);
    // The second corner carries the region count as its label: 1 when the diagonal joins both
    // pixels, 2 when each pixel is a region of its own.
    EXPECT_EQ(LabelAt(job, 1, 1), row.regions);
    EXPECT_TRUE(LabelUntouched(job, 0, 1) && LabelUntouched(job, 1, 0));
  }
}

TEST_F(CclTest, SmallRegionsGetZeroAndNoNumber) {
  Job job = Prepare({"#..##", "...##"});
  // With a minimum of 2, the lone pixel of area 1 is dropped, and the 2 x 2 block still gets label
  // 1. A dropped region must not use up a number, or labels and record positions would drift
  // apart.
  ASSERT_EQ(Label(job, 8, 2), 0);
  EXPECT_EQ(LabelAt(job, 0, 0), 0);  // written, not left alone
  EXPECT_EQ(LabelAt(job, 0, 3), 1);
  EXPECT_EQ(LabelAt(job, 1, 4), 1);
  EXPECT_EQ(Range(job), std::make_pair(0u, 32u));
  const Record record = RecordAt(job, 0);
  EXPECT_EQ(record.label, 1);
  EXPECT_EQ(record.area, 4);
}

TEST_F(CclTest, RecordsHoldTheBoxAndLeaveTheReservedWords) {
  Job job = Prepare({"....#", "..###", "....."});
  ASSERT_EQ(Label(job, 4, 0), 0);
  const Record record = RecordAt(job, 0);
  EXPECT_EQ(record.label, 1);
  EXPECT_EQ(record.x_min, 2);
  EXPECT_EQ(record.y_min, 0);
  EXPECT_EQ(record.x_end, 5);  // the last column counts
  EXPECT_EQ(record.y_end, 2);
  EXPECT_EQ(record.area, 4);
  // The words past the area must keep the preset, so a kernel that cleared or copied whole records
  // would fail here.
  for (int32_t word : record.reserved) EXPECT_EQ(static_cast<uint32_t>(word), 0xA5A5A5A5u);
  // A single pixel in the last column.
  Job single = Prepare({"...", "..#"});
  ASSERT_EQ(Label(single, 8, 0), 0);
  EXPECT_EQ(RecordAt(single, 0).area, 1);
  EXPECT_EQ(RecordAt(single, 0).x_end, 3);
  EXPECT_EQ(RecordAt(single, 0).y_end, 2);
}

TEST_F(CclTest, FullBufferStopsTheNumbering) {
  // Five separate pixels meet room for three records. The first three get labels 1 to 3, the last
  // two pixels are left unwritten, and the call still returns 0.
  Job job = Prepare({"#.#.#.#.#"}, QVOP_MATRIX_32S, 3);
  ASSERT_EQ(Label(job, 8, 0), 0);
  for (int c = 0; c < 5; ++c) {
    SCOPED_TRACE(c);
    if (c < 3)
      EXPECT_EQ(LabelAt(job, 0, 2 * c), c + 1);
    else
      EXPECT_TRUE(LabelUntouched(job, 0, 2 * c));
  }
  // Three records of 32 bytes make 96, so the range stops at the capacity and not at the number of
  // regions found.
  EXPECT_EQ(Range(job), std::make_pair(0u, 96u));
}

// The U's lower row bridges its arms; its root becomes the right arm's run
// on the top row, met after the run that starts between the arms.
TEST_F(CclTest, NumberingFollowsTheRootRuns) {
  for (int connectivity : {4, 8}) {
    SCOPED_TRACE(connectivity);
    Job job = Prepare({"#..#..#", "#.....#", "#######"});
    ASSERT_EQ(Label(job, connectivity, 0), 0);
    EXPECT_EQ(LabelAt(job, 0, 3), 1);
    EXPECT_EQ(LabelAt(job, 0, 0), 2);
    EXPECT_EQ(LabelAt(job, 2, 3), 2);
    // Label n has its record at position n - 1. The U holds 2 pixels in each of the upper two rows
    // and 7 in the bottom row, 11 in all.
    EXPECT_EQ(RecordAt(job, 1).area, 11);
  }
}

TEST_F(CclTest, EveryLabelType) {
  for (int type : {QVOP_MATRIX_8U, QVOP_MATRIX_16U, QVOP_MATRIX_32S}) {
    SCOPED_TRACE(type);
    Job job = Prepare({"#.#", "..#"}, type);
    ASSERT_EQ(Label(job, 8, 0), 0);
    EXPECT_EQ(LabelAt(job, 0, 0), 1);
    EXPECT_EQ(LabelAt(job, 0, 2), 2);
    EXPECT_EQ(LabelAt(job, 1, 2), 2);
    EXPECT_TRUE(LabelUntouched(job, 1, 0));
  }
}

// Seeded random masks: each reference region of at least min_area pixels
// carries one label of its own, with its record; smaller ones carry 0.
TEST_F(CclTest, RandomMasksMatchAFloodFill) {
  for (int round = 0; round < 40; ++round) {
    // Each round has its own seed, shown in the trace, so a failing mask can be rebuilt without
    // running the rounds before it.
    const uint32_t seed = 8800u + static_cast<uint32_t>(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int rows = std::uniform_int_distribution<int>(1, 24)(rng);
    const int cols = std::uniform_int_distribution<int>(1, 40)(rng);
    const int density = std::uniform_int_distribution<int>(10, 70)(rng);
    const int connectivity = round % 2 == 0 ? 4 : 8;
    // A minimum of 0 or 1 keeps every region, and 2 to 4 drops some, so both branches of the loop
    // below are exercised.
    const int min_area = std::uniform_int_distribution<int>(0, 4)(rng);
    std::vector<std::string> mask(rows, std::string(cols, '.'));
    for (auto& line : mask)
      for (char& cell : line)
        if (std::uniform_int_distribution<int>(0, 99)(rng) < density) cell = '#';
    // The largest mask has 24 x 40 = 960 cells, so 1024 records cannot run out and a full buffer
    // never disturbs this comparison.
    Job job = Prepare(mask, QVOP_MATRIX_32S, 1024);
    ASSERT_EQ(Label(job, connectivity, min_area), 0);
    std::map<int, const Region*> by_label;
    std::set<int> numbers;
    int kept = 0;
    const std::vector<Region> regions = FloodFill(mask, connectivity);
    for (const Region& region : regions) {
      // The first pixel supplies the label, and the loop after it requires the rest of the region
      // to agree.
      const int label =
          static_cast<int>(LabelAt(job, region.pixels[0].first, region.pixels[0].second));
      for (const auto& [y, x] : region.pixels) ASSERT_EQ(LabelAt(job, y, x), label);
      if (static_cast<int>(region.pixels.size()) < min_area) {
        EXPECT_EQ(label, 0);
        continue;
      }
      ++kept;
      // A failed insert means that two regions share a label, as happens when the kernel joins
      // what the flood fill keeps apart.
      ASSERT_TRUE(numbers.insert(label).second) << "label " << label << " twice";
      // The pointer refers into regions, which must stay unchanged until the record checks below
      // are done.
      by_label[label] = &region;
    }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        if (mask[r][c] != '#') {
          ASSERT_TRUE(LabelUntouched(job, r, c));
        }
      }
    EXPECT_EQ(Range(job), std::make_pair(0u, static_cast<unsigned>(kept * 32)));
    for (int n = 1; n <= kept; ++n) {
      // Distinct labels that cover 1 to kept leave no gap. The assertion must come before the
      // lookup, since operator[] on a missing key would insert a null pointer that is then
      // dereferenced.
      ASSERT_EQ(by_label.count(n), 1u) << n;
      const Region& region = *by_label[n];
      const Record record = RecordAt(job, static_cast<uint32_t>(n - 1));
      EXPECT_EQ(record.label, n);
      EXPECT_EQ(record.area, static_cast<int>(region.pixels.size()));
      EXPECT_EQ(record.x_min, region.x_min);
      EXPECT_EQ(record.y_min, region.y_min);
      EXPECT_EQ(record.x_end, region.x_end);
      EXPECT_EQ(record.y_end, region.y_end);
    }
  }
}

TEST_F(CclTest, SourceOtherThanBytesIsLoggedAndLabelsNothing) {
  Job job = Prepare({"#"});
  Tensor wide = Make({1, 1}, Code(U16));
  int index[2] = {0, 0};
  // The sample is non-zero, so the pixel would count as foreground if the type were accepted.
  WriteValue(wide.At(index, 0), U16, 7);
  void* src[1] = {wide.matrix};
  void* labels[1] = {job.labels.matrix};
  void* stats[1] = {job.stats};
  ClearLog();
  // The kernel is called directly on unit 0. A source of the wrong type yields 0 with one log line
  // and an empty range, unlike the -1 for an oversized image.
  EXPECT_EQ(algutils::CCL_t(*platform_->units()[0], src, 1, 8, 0, labels, stats), 0);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CCL_c");
  EXPECT_EQ(lines[0].message, "src type must be u8, 2 is not supported\n");
  EXPECT_TRUE(Untouched(job.labels));
  EXPECT_EQ(Range(job), std::make_pair(0u, 0u));
}

// Runs, rows and boxes are 16-bit: a wider image is refused before
// anything is written.
TEST_F(CclTest, ImagesBeyondSixteenBitsAreRefused) {
  Job job = Prepare({std::string(32768, '#')});
  // The range is preset to one record, so the later check can tell a refusal that leaves the
  // statistics alone from a call that empties them.
  QVOP_Buffer_SetActiveRange(job.stats, 0, 32);
  EXPECT_EQ(Label(job, 8, 0), -1);
  EXPECT_TRUE(Untouched(job.labels));
  EXPECT_EQ(Range(job), std::make_pair(0u, 32u));
  EXPECT_EQ(RecordAt(job, 0).label, static_cast<int32_t>(0xA5A5A5A5u));
}

// A handle over a memory handle without host memory cannot allocate the
// working block: logged, empty range, -1.
TEST_F(CclTest, FailedWorkingBlockIsReported) {
  alignas(64) static uint8_t pool[4096];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "ccl_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  {
    // The inner scope makes sure the platform is destroyed before the memory handle it was created
    // over is deleted.
    qvivs_alg_utils_create_param_tag param = Param(&config_, "ccl_pool_handle");
    param.mem_handle = mem;
    AlgUtilsPlatform* platform = Create(param);
    ASSERT_NE(platform, nullptr);
    Job job = Prepare({"#.#"});
    void* src[1] = {job.src.matrix};
    void* labels[1] = {job.labels.matrix};
    void* stats[1] = {job.stats};
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Utils_CCL(platform, src, 1, 8, 0, 0, labels, stats), -1);
    EXPECT_TRUE(Untouched(job.labels));
    EXPECT_EQ(Range(job), std::make_pair(0u, 0u));
    EXPECT_EQ(LastFunction(), "CCL_c");
    EXPECT_EQ(Destroy(platform), 0);
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

TEST_F(CclTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::CCL>(&algutils::CCL_c, [&](void* chip) {
    Job job = Prepare({"#.", ".#"});
    void* src[1] = {job.src.matrix};
    void* labels[1] = {job.labels.matrix};
    void* stats[1] = {job.stats};
    const int result = QVIVS_ALG_Utils_CCL(chip, src, 1, 8, 0, 0, labels, stats);
    // At connectivity 8 the two corner pixels form one region, so the second carries label 1 as
    // well.
    EXPECT_EQ(LabelAt(job, 1, 1), 1);
    return result;
  });
}

}  // namespace ccl_test
