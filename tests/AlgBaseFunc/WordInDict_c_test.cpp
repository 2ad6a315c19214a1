// The unit's word dictionary: creation and its pair order, special tokens,
// the translation of word matrices, destruction and the record's memory,
// and a handle with several units.
#include "algutils/WordInDict_c.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_sdk_utils_mem.h"
#include "tensor_fixture.h"

namespace word_in_dict_test {

using namespace tensor_test;
using algutils::nlp_dict_t;
using Special = qvivs_alg_utils_nlp_special_tag;
using PairList = std::vector<std::pair<int32_t, int32_t>>;  // {id, word}

// Both halves of the pair that follows the last used one hold this value. It is not the largest
// key in the unsigned order: a word stored as -1 sorts above it and still comes before the marker,
// so the marker's place is given by the count and not by sorting.
constexpr int32_t kEndMarker = 2147483647;

// A debug heap memory handle, with the count of its live blocks.
class MemHandle {
 public:
  // Debug mode is on because LiveBlocks reads the debug statistics. It finds its row by comparing
  // the full name with the name reported there, so a name must fit the create struct's name field,
  // where snprintf would cut it, and must differ from the other handles' names.
  explicit MemHandle(const char* name) : name_(name) {
    qvivs_sdk_utils_mem_create_s create{};
    snprintf(create.name, sizeof(create.name), "%s", name);
    create.debug = 1;
    create.memType = QVIVS_SDK_MEMORY_TYPE_CPU;
    create.devId = -1;
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Create(&handle_, &create), 0);
  }
  // The platform that draws from this handle has to be destroyed first, so the tests call
  // Destroy(platform) before the object leaves its scope.
  ~MemHandle() { EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(handle_), 0); }
  qvivs_sdk_utils_mem_hdl get() const { return handle_; }
  uint32_t LiveBlocks() const {
    // Two calls are needed: without a buffer the first gives the number of rows, and the second
    // fills a vector of that size.
    int count = 0;
    QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
    std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
    QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
    // Allocations minus releases are the blocks still held, for example 2 - 1 = 1 after create,
    // destroy, create.
    for (int i = 0; i < count; ++i)
      if (name_ == rows[i].name) return rows[i].allocCnt - rows[i].freeCnt;
    // A missing row is reported as a failure, since a bare 0 would satisfy the tests that expect
    // no live block.
    ADD_FAILURE() << "no row for " << name_;
    return 0;
  }
  // Fault injection: while cut off, the handle serves no heap call.
  void CutOff() { std::swap(saved_, handle_->obj[QVIVS_SDK_MEMORY_TYPE_CPU]); }
  // The same exchange as CutOff, which brings the parked object back. The two must be paired, and
  // before the destructor, or the handle would be deleted with its heap entry still null.
  void Restore() { std::swap(saved_, handle_->obj[QVIVS_SDK_MEMORY_TYPE_CPU]); }

 private:
  std::string name_;
  qvivs_sdk_utils_mem_hdl handle_ = nullptr;
  // Null while the handle works normally; between CutOff and Restore it holds the heap object
  // taken out of the handle.
  qvivs_sdk_utils_mem_obj_s* saved_ = nullptr;
};

// Most helpers go through the public calls on the fixture's handle, while tests that need the
// kernel's own return code or its last log line call the _c functions on Unit(). Record gives the
// live record behind both, so a pointer taken once shows later changes in place.
class WordInDictTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The first unit of the given platform, or of the fixture's own platform when none is given.
  AlgUtilsACCUnit& Unit(AlgUtilsPlatform* platform = nullptr) {
    return *(platform != nullptr ? platform : platform_)->units()[0];
  }
  // The unit keeps its dictionary as an untyped pointer; the result is null when there is none.
  static nlp_dict_t* Record(AlgUtilsACCUnit& unit) {
    return static_cast<nlp_dict_t*>(unit.dictionary());
  }
  // Pairs 0..n-1 of the record's array.
  static PairList Pairs(const nlp_dict_t& record, int n) {
    // Ids and words alternate in one int32 array, so pair i sits at 2 * i and 2 * i + 1. Passing
    // count + 1 for n also reads the end marker while the spare pair is still free. The result is
    // a copy and can serve as a snapshot.
    const int32_t* words = static_cast<const int32_t*>(QVOP_Matrix_Ptr(record.pairs, 0, 0));
    PairList pairs;
    for (int i = 0; i < n; ++i) pairs.push_back({words[2 * i], words[2 * i + 1]});
    return pairs;
  }
  // Compares the words as uint32, so -1 counts as 4294967295 and follows 2147483646. Pairs with
  // equal words pass in either order, and ids are not looked at.
  static bool SortedUnsigned(const PairList& pairs) {
    return std::is_sorted(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return static_cast<uint32_t>(a.second) < static_cast<uint32_t>(b.second);
    });
  }

  // A word's id is its index in the list: {7, 8} gives 7 the id 0 and 8 the id 1.
  int NewDict(const std::vector<int32_t>& words) {
    return QVIVS_ALG_Utils_NLP_DictCreateFromInt(handle_, words.data(),
                                                 static_cast<int32_t>(words.size()));
  }
  // The entries travel as a plain int32 pointer, but the count is in entries and not in int32
  // values. An entry reads {slot, word, id, {}}, and an id of -1 asks for an automatic one.
  int Extend(const std::vector<Special>& entries) {
    return QVIVS_ALG_Utils_NLP_DictExtendSpecial(handle_,
                                                 reinterpret_cast<const int32_t*>(entries.data()),
                                                 static_cast<int32_t>(entries.size()));
  }

  // A rows x width 32S matrix of `values` (row by row).
  Tensor Words(int rows, int width, const std::vector<int32_t>& values) {
    // Value i goes to row i / width and column i % width, so with width 4 value 5 lands at {1, 1}.
    // Writing through At follows the matrix's own steps.
    Tensor t = Make({rows, width}, QVOP_MATRIX_32S);
    for (int i = 0; i < rows * width; ++i) {
      int index[2] = {i / width, i % width};
      WriteValue(t.At(index, 0), t.Base(), values[static_cast<size_t>(i)]);
    }
    return t;
  }
  // One length per row of the source. Vector takes doubles, which hold any int32 exactly.
  Tensor Lengths(const std::vector<int32_t>& values) {
    return Vector(QVOP_MATRIX_32S, std::vector<double>(values.begin(), values.end()));
  }
  // Items are taken in threes, and an incomplete group at the end is ignored by the loop bound.
  // The result is the dispatch's, which does not tell one kernel failure code from another.
  int Translate(std::vector<Tensor*> items) {  // src, len, dst per item
    std::vector<void*> src, len, dst;
    for (size_t i = 0; i + 2 < items.size(); i += 3) {
      src.push_back(items[i]->matrix);
      len.push_back(items[i + 1]->matrix);
      dst.push_back(items[i + 2]->matrix);
    }
    return QVIVS_ALG_Utils_NLP_WordInDict(handle_, src.data(), len.data(),
                                          static_cast<int32_t>(src.size()), dst.data());
  }
  // Ids of single words, one row of `words.size()` positions.
  std::vector<double> Lookup(const std::vector<int32_t>& words) {
    // The length equals the width, so no position is padded. With slot 0 disabled an absent word
    // would leave the destination's fill value in the result, so callers ask for words they know
    // are present.
    const int width = static_cast<int>(words.size());
    Tensor src = Words(1, width, words);
    Tensor len = Lengths({width});
    Tensor dst = Make({1, width}, QVOP_MATRIX_32S);
    EXPECT_EQ(Translate({&src, &len, &dst}), 0);
    return ValuesOf(dst);
  }
};

// ---- Creation --------------------------------------------------------------

TEST_F(WordInDictTest, CreationSortsPairsByUnsignedWordBeforeTheEndMarker) {
  // 4294967295 is stored as -1 and sorts after every non-negative word.
  const std::vector<int32_t> words = {65, -1, 66, 65, 2147483646, 0};
  // The ids are 0 to 5 in input order. Sorted as unsigned the words are 0, 65, 65, 66, 2147483646,
  // 4294967295, which puts the ids in the order 5, then 0 and 3 in either order, then 2, 4, 1.
  ASSERT_EQ(NewDict(words), 0);
  nlp_dict_t* record = Record(Unit());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->count, 6);
  // Seven pairs are read for six words; the last one is the end marker.
  const PairList pairs = Pairs(*record, 7);
  EXPECT_TRUE(SortedUnsigned(PairList(pairs.begin(), pairs.begin() + 6)));
  EXPECT_EQ(pairs[0], std::make_pair(5, 0));
  // The order of two equal words is left open, so their ids are compared as a set.
  EXPECT_EQ(std::set<int32_t>({pairs[1].first, pairs[2].first}), std::set<int32_t>({0, 3}));
  EXPECT_EQ(pairs[1].second, 65);
  EXPECT_EQ(pairs[2].second, 65);
  EXPECT_EQ(pairs[3], std::make_pair(2, 66));
  EXPECT_EQ(pairs[4], std::make_pair(4, 2147483646));
  EXPECT_EQ(pairs[5], std::make_pair(1, -1));
  EXPECT_EQ(pairs[6], std::make_pair(kEndMarker, kEndMarker));
  // A new record has no slot enabled, and slot 2 alone is marked as one whose word joins the
  // pairs.
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(record->special[slot].enabled, 0);
    EXPECT_EQ(record->special[slot].append, slot == 2 ? 1 : 0);
  }
  const std::vector<double> ids = Lookup({65, -1, 66, 0, 2147483646});
  // A word that occurs twice may translate to either of its ids.
  EXPECT_TRUE(ids[0] == 0 || ids[0] == 3) << ids[0];
  EXPECT_EQ(std::vector<double>(ids.begin() + 1, ids.end()), (std::vector<double>{1, 2, 5, 4}));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(WordInDictTest, ASecondCreationIsRefusedAndChangesNothing) {
  ASSERT_EQ(NewDict({7, 8}), 0);
  nlp_dict_t* record = Record(Unit());
  ClearLog();
  // The kernel is called directly so that its message is the last one logged; through the public
  // call the dispatch would add its own line after it.
  EXPECT_EQ(algutils::DictCreateFromInt_c(Unit(), std::vector<int32_t>{1, 2, 3}.data(), 3), -1);
  EXPECT_EQ(LastMessage(),
            "dict is alerady created, please destroy before dict, first. use DictDestroy "
            "function");
  EXPECT_EQ(LastFunction(), "DictCreateFromInt");
  EXPECT_EQ(Record(Unit()), record);
  EXPECT_EQ(record->count, 2);
  // The old ids still come back, so the refused list {1, 2, 3} replaced nothing.
  EXPECT_EQ(Lookup({7, 8}), (std::vector<double>{0, 1}));
}

// The record comes from the handle's memory handle and goes back to it.
TEST_F(WordInDictTest, TheRecordLivesInTheHandlesMemory) {
  MemHandle mem("dict_mem");
  qvivs_alg_utils_create_param_tag param = Param(&config_, "dict_mem_handle");
  param.mem_handle = mem.get();
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  const int32_t words[] = {3, 1, 2};
  // Creating the platform leaves no live block on this handle, so the counts below belong to the
  // dictionary.
  EXPECT_EQ(mem.LiveBlocks(), 0u);
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictCreateFromInt(platform, words, 3), 0);
  EXPECT_EQ(mem.LiveBlocks(), 1u);
  EXPECT_EQ(QVIVS_ALG_Utils_NLP_DictDestroy(platform), 0);
  EXPECT_EQ(mem.LiveBlocks(), 0u);
  EXPECT_EQ(Record(Unit(platform)), nullptr);
  // Destroying the handle destroys a dictionary left in it.
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictCreateFromInt(platform, words, 3), 0);
  EXPECT_EQ(mem.LiveBlocks(), 1u);
  EXPECT_EQ(Destroy(platform), 0);
  EXPECT_EQ(mem.LiveBlocks(), 0u);
}

TEST_F(WordInDictTest, ARefusedRecordAllocationLeavesNoDictionary) {
  // Static storage keeps the pool alive for as long as the memory handle uses it; creation is
  // expected to get no record out of these 4096 bytes.
  alignas(64) static uint8_t pool[4096];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "dict_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  {
    qvivs_alg_utils_create_param_tag param = Param(&config_, "dict_pool_handle");
    param.mem_handle = mem;
    AlgUtilsPlatform* platform = Create(param);
    ASSERT_NE(platform, nullptr);
    const int32_t words[] = {3, 1, 2};
    ClearLog();
    EXPECT_EQ(algutils::DictCreateFromInt_c(Unit(platform), words, 3), -1);
    EXPECT_EQ(LastMessage(), "nlp_dict alloc fail\n");
    EXPECT_EQ(LastFunction(), "DictCreateFromInt");
    EXPECT_EQ(Record(Unit(platform)), nullptr);
    // The platform goes before the memory handle it was created with, which is deleted after this
    // block.
    EXPECT_EQ(Destroy(platform), 0);
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

// A pair array that cannot be made gives its code and releases the record,
// so the next calls see no dictionary.
TEST_F(WordInDictTest, AFailedPairArrayReleasesTheRecord) {
  MemHandle mem("dict_pairs");
  qvivs_alg_utils_create_param_tag param = Param(&config_, "dict_pairs_handle");
  param.mem_handle = mem.get();
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  AlgUtilsACCUnit& unit = Unit(platform);
  // A single word stands behind both counts, so the failure has to come before the words are
  // copied; reading 300000000 of them would run far past this variable.
  const int32_t word = 5;
  // No pair at all; and more pairs than a matrix may hold (never read).
  for (int32_t count : {-1, 300000000}) {
    SCOPED_TRACE(count);
    // The code is that of the failed matrix creation, so the test asks for non-zero and not for a
    // particular value.
    EXPECT_NE(algutils::DictCreateFromInt_c(unit, &word, count), 0);
    EXPECT_EQ(Record(unit), nullptr);
    EXPECT_EQ(mem.LiveBlocks(), 0u);
    EXPECT_EQ(algutils::DictExtendSpecial_c(unit, std::vector<int32_t>(8, 0).data(), 1), -1);
    EXPECT_EQ(algutils::DictDestroy_c(unit), -1);
  }
  EXPECT_EQ(Destroy(platform), 0);
}

// ---- Special tokens --------------------------------------------------------

TEST_F(WordInDictTest, SpecialTokensTakeTheirIdsAndSlotTwoAddsItsWord) {
  std::vector<int32_t> words(100);
  // 37 and 100 share no factor, so each word appears once but out of order: 0, 37, 74, 11 and so
  // on. The pairs therefore really have to be sorted, and each word has one known id.
  for (int i = 0; i < 100; ++i) words[static_cast<size_t>(i)] = (i * 37) % 100;  // all of 0..99
  ASSERT_EQ(NewDict(words), 0);
  // An automatic id is the count at the start of the call plus the entry's position in it: 100 +
  // 0, 100 + 1 and 100 + 2.
  ASSERT_EQ(Extend({{0, 0, -1, {}}, {1, 0, -1, {}}, {2, 35, -1, {}}}), 0);
  nlp_dict_t* record = Record(Unit());
  // Slots 0 and 1 add no pair; the word of slot 2 takes the count from 100 to 101.
  EXPECT_EQ(record->count, 101);
  const int expected_ids[3] = {100, 101, 102};
  const int expected_words[3] = {0, 0, 35};
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(record->special[slot].enabled, 1);
    EXPECT_EQ(record->special[slot].id, expected_ids[slot]);
    EXPECT_EQ(record->special[slot].word, expected_words[slot]);
  }
  const PairList pairs = Pairs(*record, 101);
  EXPECT_TRUE(SortedUnsigned(pairs));
  std::set<int32_t> ids_of_35;
  for (const auto& pair : pairs)
    if (pair.second == 35) ids_of_35.insert(pair.first);
  // 55 * 37 = 2035, so word 35 has the id 55 from creation and gains 102 as the appended word.
  const int32_t own_id =
      static_cast<int32_t>(std::find(words.begin(), words.end(), 35) - words.begin());
  EXPECT_EQ(ids_of_35, std::set<int32_t>({own_id, 102}));
  // Given ids are kept; each call re-sorts and counts from its own start.
  ASSERT_EQ(Extend({{0, 0, 7000, {}}, {1, 0, -1, {}}}), 0);
  EXPECT_EQ(record->special[0].id, 7000);
  // The count was 101 when this call began and the entry is at position 1, hence 102.
  EXPECT_EQ(record->special[1].id, 102);
  EXPECT_EQ(record->count, 101);
}

TEST_F(WordInDictTest, ExtensionRefusalsChangeNothing) {
  AlgUtilsACCUnit& unit = Unit();
  auto extend = [&](const std::vector<Special>& entries) {
    return algutils::DictExtendSpecial_c(unit, reinterpret_cast<const int32_t*>(entries.data()),
                                         static_cast<int32_t>(entries.size()));
  };
  EXPECT_EQ(extend({{0, 1, 5, {}}}), -1);  // no dictionary
  ASSERT_EQ(NewDict({30, 10, 20}), 0);
  nlp_dict_t* record = Record(unit);
  // This copies the record's fields but not the array behind its pairs matrix, so the pairs are
  // saved separately.
  const nlp_dict_t before = *record;
  const PairList pairs_before = Pairs(*record, 4);
  struct Case {
    const char* title;
    std::vector<Special> entries;
  };
  // In each case a valid entry comes before the refused one. If entries were applied while being
  // checked, slot 0 or 1 would already be enabled or word 40 appended, and the comparisons below
  // would show it.
  const Case cases[] = {
      {"slot index 3 after a valid entry", {{0, 1, 5, {}}, {3, 1, 5, {}}}},
      {"negative slot index", {{1, 1, 5, {}}, {-1, 1, 5, {}}}},
      {"two appended words", {{2, 40, -1, {}}, {2, 50, -1, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(extend(c.entries), -1);
    EXPECT_EQ(memcmp(record, &before, sizeof(before)), 0);
    EXPECT_EQ(Pairs(*record, 4), pairs_before);
  }
  // The one spare pair serves one appended word over the dictionary's life.
  ASSERT_EQ(extend({{2, 40, -1, {}}}), 0);
  // Word 40 gets the id 3 + 0 = 3 and takes the place of the end marker: the array is now {1, 10},
  // {2, 20}, {0, 30}, {3, 40} and has no room left.
  EXPECT_EQ(record->count, 4);
  const PairList pairs_after = Pairs(*record, 4);
  EXPECT_EQ(extend({{2, 50, -1, {}}}), -1);
  EXPECT_EQ(record->count, 4);
  EXPECT_EQ(Pairs(*record, 4), pairs_after);
}

// ---- Translation -----------------------------------------------------------

// Words 65, 66, 67 have ids 0, 1, 2; 999 is absent.
TEST_F(WordInDictTest, RowsTranslateUpToTheirLengthAndPadAfterIt) {
  struct Case {
    const char* title;
    bool slots;  // slot 0 id 100 and slot 1 id 101 enabled
    int32_t length;
    std::vector<int32_t> words;
    std::vector<double> expected;  // -7: the destination's old value
  };
  const Case cases[] = {
      {"slots, length 4", true, 4, {65, 999, 66, 67, 65, 66}, {0, 100, 1, 2, 101, 101}},
      {"no slot, length 4", false, 4, {65, 999, 66, 67, 65, 66}, {0, -7, 1, 2, -7, -7}},
      {"slots, length above the width",
       true,
       9,
       {65, 999, 66, 67, 66, 999},
       {0, 100, 1, 2, 1, 100}},
      {"slots, length 0", true, 0, {65, 66, 67, 65, 66, 67}, {101, 101, 101, 101, 101, 101}},
      {"no slot, length 0", false, 0, {65, 66, 67, 65, 66, 67}, {-7, -7, -7, -7, -7, -7}},
      {"slots, length = width", true, 6, {67, 66, 65, 999, 999, 67}, {2, 1, 0, 100, 100, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case builds and destroys its own dictionary, because a second creation is refused while
    // one exists and enabled slots would carry over into the cases without slots.
    ASSERT_EQ(NewDict({65, 66, 67}), 0);
    if (c.slots) {
      ASSERT_EQ(Extend({{0, 0, 100, {}}, {1, 0, 101, {}}}), 0);
    }
    Tensor src = Words(1, 6, c.words);
    Tensor len = Lengths({c.length});
    // -7 is no id in these cases, so finding it means the position was not written: an absent word
    // without slot 0, or a position past the length without slot 1.
    Tensor dst = Words(1, 6, std::vector<int32_t>(6, -7));
    EXPECT_EQ(Translate({&src, &len, &dst}), 0);
    ExpectValues(dst, c.expected, c.title);
    ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictDestroy(handle_), 0);
  }
}

TEST_F(WordInDictTest, SeveralMatricesTranslateRowByRowInOneCall) {
  ASSERT_EQ(NewDict({10, 20, 30, 40}), 0);
  ASSERT_EQ(Extend({{0, 0, 90, {}}, {1, 0, 91, {}}}), 0);
  // In the second row the length 2 covers 40 and 5, giving 3 and the unknown id 90; the two
  // positions after it become 91, although 10 and 20 are known words.
  Tensor src_a = Words(3, 4, {10, 20, 30, 40, 40, 5, 10, 20, 30, 30, 30, 30});
  Tensor len_a = Lengths({4, 2, 1});
  Tensor dst_a = Make({3, 4}, QVOP_MATRIX_32S);
  Tensor src_b = Words(2, 2, {20, 40, 41, 10});
  Tensor len_b = Lengths({1, 2});
  Tensor dst_b = Make({2, 2}, QVOP_MATRIX_32S);
  EXPECT_EQ(Translate({&src_a, &len_a, &dst_a, &src_b, &len_b, &dst_b}), 0);
  ExpectValues(dst_a, {0, 1, 2, 3, 3, 90, 91, 91, 2, 91, 91, 91}, "first matrix");
  ExpectValues(dst_b, {1, 91, 90, 0}, "second matrix");
}

// An item whose destination has no data (larger than the 4096-byte pool
// it allocates from) fails with -1; the others are translated.
TEST_F(WordInDictTest, AnItemWithoutDataFailsAlone) {
  alignas(64) static uint8_t pool[4096];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "dict_item_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  ASSERT_EQ(NewDict({4, 5}), 0);
  // 2048 int32 values take 8192 bytes, twice the size of the pool.
  Tensor wide = Words(1, 2048, std::vector<int32_t>(2048, 4));
  Tensor src = Words(1, 2, {5, 4});
  Tensor len = Lengths({2});
  Tensor dst = Make({1, 2}, QVOP_MATRIX_32S);
  void* no_data = Matrix({1, 2048}, QVOP_MATRIX_32S);
  // Attaching the pool succeeds, as no data is asked for yet; the missing data shows up during the
  // translation.
  ASSERT_EQ(QVOP_Matrix_AddMemHandle(no_data, mem), 0);
  void* s[2] = {wide.matrix, src.matrix};
  void* l[2] = {len.matrix, len.matrix};
  // The item without data comes first, so a correct second destination shows that the loop went on
  // after the failure.
  void* d[2] = {no_data, dst.matrix};
  EXPECT_EQ(algutils::WordInDict_c(Unit(), s, l, 2, d), -1);
  ExpectValues(dst, {1, 0}, "second item");
  // The matrix bound to the pool has to be gone before the pool's handle is deleted.
  DestroyObjects();
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

TEST_F(WordInDictTest, TranslationRefusalsWriteNothing) {
  Tensor src = Words(1, 3, {1, 2, 3});
  Tensor len = Lengths({3});
  Tensor dst = Make({1, 3}, QVOP_MATRIX_32S);
  ClearLog();
  EXPECT_EQ(Translate({&src, &len, &dst}), -1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);  // the kernel's, then the dispatch's
  EXPECT_EQ(lines[0].message, "dic is NULL, please Create Dic first, use CreateDicFromInt");
  EXPECT_EQ(lines[0].function, "WordInDict");
  EXPECT_EQ(lines[1].message, "TRYALL_ACCUnit_CALL failed.\n");
  EXPECT_TRUE(Untouched(dst));

  ASSERT_EQ(NewDict({1, 2, 3}), 0);
  // With padding enabled, a row that was processed in spite of a refusal would have its remaining
  // positions written, so a partial run could not go unnoticed.
  ASSERT_EQ(Extend({{1, 0, 50, {}}}), 0);
  // Called directly (the dispatch turns every failure into -1). The first
  // item is fine: neither is written when the second is refused.
  Tensor wide = Words(1, 4, {1, 2, 3, 1});
  Tensor negative = Lengths({-1});
  struct Case {
    const char* title;
    Tensor* src;
    Tensor* len;
  };
  const Case cases[] = {{"source wider than its destination", &wide, &len},
                        {"negative length", &src, &negative}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tensor first = Make({1, 3}, QVOP_MATRIX_32S);
    Tensor second = Make({1, 3}, QVOP_MATRIX_32S);
    ClearLog();
    void* s[2] = {src.matrix, c.src->matrix};
    void* l[2] = {len.matrix, c.len->matrix};
    void* d[2] = {first.matrix, second.matrix};
    // -2 tells a refused argument from the -1 of a missing dictionary. All items are checked
    // before the first one is written, which is why the valid first item stays untouched as well.
    EXPECT_EQ(algutils::WordInDict_c(Unit(), s, l, 2, d), -2);
    EXPECT_EQ(LastFunction(), "WordInDict");
    EXPECT_TRUE(Untouched(first));
    EXPECT_TRUE(Untouched(second));
  }
}

// Seeded random dictionaries, special entries, rows and lengths against a
// map of the words.
TEST_F(WordInDictTest, RandomRowsMatchAMapOfTheWords) {
  const unsigned seed = 20240611u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 20; ++round) {
    const int n = 1 + static_cast<int>(rng() % 200);
    std::vector<int32_t> words(static_cast<size_t>(n));
    std::map<uint32_t, std::set<int32_t>> ids;
    for (int i = 0; i < n; ++i) {
      // Words run from -8 to 55, so up to 200 draws give many duplicates as well as negative words
      // that sort last.
      words[static_cast<size_t>(i)] = static_cast<int32_t>(rng() % 64) - 8;
      ids[static_cast<uint32_t>(words[static_cast<size_t>(i)])].insert(i);
    }
    ASSERT_EQ(NewDict(words), 0);
    const bool unknown = rng() % 2 != 0, padding = rng() % 2 != 0;
    std::vector<Special> entries;
    // Created ids stay below 200 and an appended one reaches 202 at most, so 1000 and 1001 cannot
    // be mistaken for a word's id.
    if (unknown) entries.push_back({0, 0, 1000, {}});
    if (padding) entries.push_back({1, 0, 1001, {}});
    if (rng() % 2 != 0) {
      const int32_t extra = static_cast<int32_t>(rng() % 80);
      entries.push_back({2, extra, -1, {}});
      // The appended word's id depends on how many entries precede it: with n = 10 and both other
      // slots present it is 10 + 3 - 1 = 12. The word may already be in the dictionary, in which
      // case either id is accepted.
      ids[static_cast<uint32_t>(extra)].insert(n + static_cast<int32_t>(entries.size()) - 1);
    }
    if (!entries.empty()) {
      ASSERT_EQ(Extend(entries), 0);
    }
    const int rows = 1 + static_cast<int>(rng() % 5), width = 1 + static_cast<int>(rng() % 9);
    std::vector<int32_t> row_words(static_cast<size_t>(rows * width)), lengths;
    // The range -16 to 79 reaches beyond the dictionary's words on both sides, so some lookups
    // miss.
    for (auto& w : row_words) w = static_cast<int32_t>(rng() % 96) - 16;
    // Lengths go from 0 to width + 2, which covers empty rows and lengths above the width.
    for (int r = 0; r < rows; ++r) lengths.push_back(static_cast<int32_t>(rng() % (width + 3)));
    Tensor src = Words(rows, width, row_words);
    Tensor len = Lengths(lengths);
    Tensor dst = Words(rows, width, std::vector<int32_t>(row_words.size(), -5));
    ASSERT_EQ(Translate({&src, &len, &dst}), 0);
    const std::vector<double> got = ValuesOf(dst);
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < width; ++k) {
        const size_t at = static_cast<size_t>(r * width + k);
        const auto found = ids.find(static_cast<uint32_t>(row_words[at]));
        const int32_t value = static_cast<int32_t>(got[at]);
        // The length is tested before the word, because a known word past the end of its row must
        // still give padding.
        if (k >= lengths[static_cast<size_t>(r)])
          EXPECT_EQ(value, padding ? 1001 : -5) << "row " << r << " position " << k;
        else if (found != ids.end())
          EXPECT_EQ(found->second.count(value), 1u) << "word " << row_words[at] << " id " << value;
        else
          EXPECT_EQ(value, unknown ? 1000 : -5) << "word " << row_words[at];
      }
    ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictDestroy(handle_), 0);
  }
}

// ---- Destruction -----------------------------------------------------------

TEST_F(WordInDictTest, DestroyingTwiceGivesMinusOneTheSecondTime) {
  ASSERT_EQ(NewDict({1}), 0);
  EXPECT_EQ(QVIVS_ALG_Utils_NLP_DictDestroy(handle_), 0);
  EXPECT_EQ(Record(Unit()), nullptr);
  // The direct call shows the kernel's own -1 for a unit without a dictionary.
  EXPECT_EQ(algutils::DictDestroy_c(Unit()), -1);
  // A new dictionary may be made afterwards.
  ASSERT_EQ(NewDict({4, 5}), 0);
  EXPECT_EQ(Lookup({5, 4}), (std::vector<double>{1, 0}));
}

TEST_F(WordInDictTest, ARefusedReleaseKeepsTheRecordAttached) {
  MemHandle mem("dict_release");
  qvivs_alg_utils_create_param_tag param = Param(&config_, "dict_release_handle");
  param.mem_handle = mem.get();
  AlgUtilsPlatform* platform = Create(param);
  ASSERT_NE(platform, nullptr);
  AlgUtilsACCUnit& unit = Unit(platform);
  const int32_t words[] = {9, 8};
  ASSERT_EQ(algutils::DictCreateFromInt_c(unit, words, 2), 0);
  nlp_dict_t* record = Record(unit);
  // The cut covers just the release. The handle is restored before the checks, so that the later
  // release and the deletion of the handle can work.
  mem.CutOff();
  ClearLog();
  EXPECT_EQ(algutils::DictDestroy_c(unit), -1);
  mem.Restore();
  EXPECT_EQ(LastMessage(), "nlp_dict free fail\n");
  EXPECT_EQ(LastFunction(), "DictDestroy");
  // The failed release leaves the record attached to the unit, so its block can still be reached
  // and released later.
  EXPECT_EQ(Record(unit), record);
  EXPECT_EQ(mem.LiveBlocks(), 1u);
  // Without its pair array the record serves nothing but a new release.
  EXPECT_EQ(algutils::DictExtendSpecial_c(unit, std::vector<int32_t>(8, 0).data(), 1), -1);
  // Creation looks at whether a record is attached, so even one without pairs blocks a new
  // dictionary until it is released.
  EXPECT_EQ(algutils::DictCreateFromInt_c(unit, words, 2), -1);
  // The second release succeeds although the pair array is already gone.
  EXPECT_EQ(algutils::DictDestroy_c(unit), 0);
  EXPECT_EQ(Record(unit), nullptr);
  EXPECT_EQ(mem.LiveBlocks(), 0u);
  EXPECT_EQ(Destroy(platform), 0);
}

// ---- Several units ---------------------------------------------------------

TEST_F(WordInDictTest, OnTheChipHandleEveryCallReachesTheSameUnit) {
  qvop_nnx_platform_config_t config = algutils_test::MakeConfig({1, 0, 0, 0, 0});
  AlgUtilsPlatform* chip = Create(Param(&config, "chip_dict"));
  ASSERT_NE(chip, nullptr);
  ASSERT_EQ(algutils_test::UnitNames(*chip), (std::vector<std::string>{"SGM_DIVP", "ARM", "C"}));
  const int32_t words[] = {11, 12, 13};
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictCreateFromInt(chip, words, 3), 0);
  // Id 77 marks this dictionary: it comes out for the absent word 14 below and is looked for in
  // the record of the unit that holds it.
  const std::vector<Special> entries = {{0, 0, 77, {}}};
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_DictExtendSpecial(
                chip, reinterpret_cast<const int32_t*>(entries.data()), 1),
            0);
  Tensor src = Words(1, 4, {13, 14, 11, 12});
  Tensor len = Lengths({4});
  Tensor dst = Make({1, 4}, QVOP_MATRIX_32S);
  void* s[1] = {src.matrix};
  void* l[1] = {len.matrix};
  void* d[1] = {dst.matrix};
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_WordInDict(chip, s, l, 1, d), 0);
  ExpectValues(dst, {2, 77, 0, 1}, "ids");
  // All three units bind the same kernel, so any of them could have taken any of the calls. One
  // holder that has both the words and the id 77 shows that creation and extension met on the same
  // unit.
  int holders = 0;
  for (const auto& unit : chip->units()) {
    if (unit->dictionary() == nullptr) continue;
    ++holders;
    EXPECT_EQ(static_cast<nlp_dict_t*>(unit->dictionary())->special[0].id, 77) << unit->name();
  }
  EXPECT_EQ(holders, 1);
  for (const auto& unit : chip->units())
    EXPECT_EQ(unit->binding<algutils::Op::WordInDict>(), &algutils::WordInDict_c) << unit->name();
  // A unit asked to translate without a dictionary logs an error, so an empty log also shows that
  // no such unit was tried first.
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Destroy(chip), 0);
}

}  // namespace word_in_dict_test
