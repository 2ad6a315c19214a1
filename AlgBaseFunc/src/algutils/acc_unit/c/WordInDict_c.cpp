// The unit's word dictionary (see WordInDict_c.h).
#include "algutils/WordInDict_c.h"

#include <string.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"

namespace algutils {

namespace dict_plain {

// Keeps a word-to-id dictionary on the unit and translates rows of words through it. Creation
// pairs each word with its index, sorts the pairs by word and attaches the record to the unit
// together with its release function. Extension then sets the special slots and may append their
// words, and a look-up searches the sorted pairs, falling back to the unknown and padding slots. A
// dictionary must be created before it is extended or used, and destroyed before another is
// created. Every change to the pairs must leave the first count of them sorted, because the
// look-up is a binary search.
const char kDictFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/WordInDict_c";

// The file name is fully qualified so that the macro also works in the functions outside
// dict_plain.
#define DICT_PLAIN_LOG(function, ...)                                                         \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, ::algutils::dict_plain::kDictFile, function, \
             __VA_ARGS__)

// Stored in the pair behind the last word at creation. It lies outside count, so neither the sort
// nor the search sees it, and an appended special word may overwrite it.
constexpr int32_t kEndMarker = 2147483647;
// Slot 0 supplies the id of unknown words and slot 1 the padding id; slot 2 is the one whose
// append flag creation sets.
constexpr int kSlots = 3;

struct Pair {
  int32_t id;
  int32_t word;
};
static_assert(sizeof(Pair) == 8, "a pair is two 32-bit words");

// The memory handle the record comes from: the platform's, else "global".
qvivs_sdk_utils_mem_hdl MemHandleOf(AlgUtilsACCUnit& unit) {
  // Allocation and release both go through this choice, so a record is freed with the handle it
  // came from as long as the unit's platform stays the same.
  if (unit.platform() != nullptr && unit.platform()->mem_handle() != nullptr)
    return unit.platform()->mem_handle();
  qvivs_sdk_utils_mem_hdl global = nullptr;
  QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global);
  return global;
}

nlp_dict_t* RecordOf(AlgUtilsACCUnit& unit) { return static_cast<nlp_dict_t*>(unit.dictionary()); }

// A record whose pair matrix exists (a record left by a failed release has
// none and serves no look-up).
nlp_dict_t* UsableRecord(AlgUtilsACCUnit& unit) {
  nlp_dict_t* record = RecordOf(unit);
  return record != nullptr && record->pairs != nullptr ? record : nullptr;
}

void SortByWord(Pair* pairs, int32_t count) {
  // Words compare as unsigned, exactly as Find compares them: -1 counts as 4294967295 and sorts
  // last. Equal words end up in no fixed order, so which of their ids a look-up returns is not
  // defined.
  std::sort(pairs, pairs + count, [](const Pair& a, const Pair& b) {
    return static_cast<uint32_t>(a.word) < static_cast<uint32_t>(b.word);
  });
}

// Binary search for equality over pairs 0..count-1; null when absent.
const Pair* Find(const Pair* pairs, int32_t count, uint32_t word) {
  // With a count of 0, hi starts at -1 and the loop is not entered. The midpoint is formed from
  // the difference so that lo + hi cannot overflow.
  int32_t lo = 0;
  int32_t hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint32_t at = static_cast<uint32_t>(pairs[mid].word);
    if (at < word)
      lo = mid + 1;
    else if (at > word)
      hi = mid - 1;
    else
      return &pairs[mid];
  }
  return nullptr;
}

// Destroys the pair matrix, then releases the record; see DictDestroy_c.
int32_t Release(AlgUtilsACCUnit& unit) {
  nlp_dict_t* record = RecordOf(unit);
  if (record == nullptr) return -1;
  if (record->pairs != nullptr) {
    QVOP_Matrix_Destroy(record->pairs);
    // Cleared before the record is freed: if that fails, the record stays attached without pairs,
    // look-ups refuse it, and a later release does not destroy the matrix twice.
    record->pairs = nullptr;
  }
  const int ret = QVIVS_SDK_Utils_Mem_FreeCpu(MemHandleOf(unit), record);
  if (ret != 0) {
    DICT_PLAIN_LOG("DictDestroy", "nlp_dict free fail\n");
    return ret;
  }
  unit.set_dictionary(nullptr, nullptr);
  return 0;
}

// One look-up item after the checks: R rows of W words.
int32_t TranslateItem(const nlp_dict_t& record, const Pair* pairs, void* src, void* len,
                      void* dst) {
  // The destination is opened for reading too, because an unknown word with slot 0 disabled leaves
  // the old id in place, as does the tail of a row with slot 1 disabled.
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Read(len) != 0 || QVOP_Matrix_ReadWrite(dst) != 0)
    return -1;
  const int32_t* words = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  const int32_t* lengths = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(len, nullptr));
  int32_t* ids = static_cast<int32_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (words == nullptr || lengths == nullptr || ids == nullptr) return -1;
  const int rows = QVOP_Matrix_Size(dst, 0);
  const int width = QVOP_Matrix_Size(dst, 1);
  const nlp_dict_special_t& unknown = record.special[0];
  const nlp_dict_special_t& padding = record.special[1];
  for (int r = 0; r < rows; ++r) {
    const int32_t filled = lengths[r];
    const int32_t* row_words = words + static_cast<ptrdiff_t>(r) * width;
    int32_t* row_ids = ids + static_cast<ptrdiff_t>(r) * width;
    // A length beyond the width is cut to it. With width 5, a length of 7 translates five words
    // and pads none, while a length of 2 translates two and pads positions 2 to 4.
    const int translated = std::min<int32_t>(filled, width);
    for (int k = 0; k < translated; ++k) {
      const Pair* found = Find(pairs, record.count, static_cast<uint32_t>(row_words[k]));
      if (found != nullptr)
        row_ids[k] = found->id;
      else if (unknown.enabled != 0)
        row_ids[k] = unknown.id;
    }
    if (padding.enabled != 0)
      for (int k = translated; k < width; ++k) row_ids[k] = padding.id;
  }
  return 0;
}

// The refusals that come before any write: unequal widths, negative lengths.
int32_t CheckItems(void* const* src, void* const* len, int32_t num, void** dst) {
  for (int32_t i = 0; i < num; ++i) {
    const int src_width = QVOP_Matrix_Size(src[i], 1);
    const int dst_width = QVOP_Matrix_Size(dst[i], 1);
    if (src_width != dst_width) {
      DICT_PLAIN_LOG("WordInDict", "src width %d != dst width %d, i: %d\n", src_width, dst_width,
                     i);
      return -2;
    }
    // Lengths that cannot be read are passed over here; TranslateItem meets the same matrix again
    // and fails that one item with -1.
    if (QVOP_Matrix_Read(len[i]) != 0) continue;
    const int32_t* lengths = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(len[i], nullptr));
    if (lengths == nullptr) continue;
    const int rows = QVOP_Matrix_Size(len[i], 0);
    for (int r = 0; r < rows; ++r) {
      if (lengths[r] < 0) {
        DICT_PLAIN_LOG("WordInDict", "negative length %d, i: %d, row: %d\n", lengths[r], i, r);
        return -2;
      }
    }
  }
  return 0;
}

}  // namespace dict_plain

int32_t DictCreateFromInt_c(IAlgUtils& self, const int32_t* ptr, int32_t count) {
  using namespace dict_plain;
  AlgUtilsACCUnit& unit = UnitOf(self);
  if (unit.dictionary() != nullptr) {
    DICT_PLAIN_LOG("DictCreateFromInt",
                   "dict is alerady created, please destroy before dict, first. use DictDestroy "
                   "function");
    return -1;
  }
  void* block = QVIVS_SDK_Utils_Mem_AllocCpu(MemHandleOf(unit), sizeof(nlp_dict_t));
  if (block == nullptr) {
    DICT_PLAIN_LOG("DictCreateFromInt", "nlp_dict alloc fail\n");
    return -1;
  }
  nlp_dict_t* record = static_cast<nlp_dict_t*>(block);
  // Zeroing leaves count at 0, pairs null and all slots disabled, so the record can be released at
  // any later point.
  memset(record, 0, sizeof(*record));
  record->special[2].append = 1;
  // Attached before the pair matrix exists, so that the failure path below can clean up through
  // Release.
  unit.set_dictionary(record, &Release);

  qvop_matrix_t pairs_matrix = nullptr;
  // INT32_MAX is refused first because count + 1 would overflow.
  const int ret = count == INT32_MAX ? -1
                                     : QVOP_Matrix_Create(&pairs_matrix, 2, count + 1, 0,
                                                          QVOP_MATRIX_32S, nullptr, nullptr, 0);
  Pair* pairs = nullptr;
  if (ret == 0 && QVOP_Matrix_Write(pairs_matrix) == 0)
    pairs = static_cast<Pair*>(QVOP_Matrix_Ptr(pairs_matrix, 0, 0));
  if (pairs == nullptr) {
    if (pairs_matrix != nullptr) QVOP_Matrix_Destroy(pairs_matrix);
    Release(unit);
    return ret != 0 ? ret : -1;
  }
  // The id is the word's position before sorting. Words 30, 10, 20 become (0,30), (1,10), (2,20)
  // and sort to (1,10), (2,20), (0,30), so looking up 10 still gives id 1.
  for (int32_t i = 0; i < count; ++i) pairs[i] = Pair{i, ptr[i]};
  pairs[count] = Pair{kEndMarker, kEndMarker};
  SortByWord(pairs, count);
  record->count = count;
  record->pairs = pairs_matrix;
  return 0;
}

int32_t DictExtendSpecial_c(IAlgUtils& self, const int32_t* specials, int32_t size) {
  using namespace dict_plain;
  nlp_dict_t* record = UsableRecord(UnitOf(self));
  if (record == nullptr) return -1;
  const int32_t capacity = QVOP_Matrix_Cols(record->pairs);
  qvivs_alg_utils_nlp_special_tag entry;
  int32_t appended = record->count;
  // The first pass only validates types and room, so a bad entry is refused before any slot or
  // pair has changed.
  for (int32_t i = 0; i < size; ++i) {
    memcpy(&entry, specials + static_cast<ptrdiff_t>(i) * (sizeof(entry) / 4), sizeof(entry));
    if (entry.type < 0 || entry.type >= kSlots) return -1;
    if (record->special[entry.type].append != 0 && ++appended > capacity) return -1;
  }
  if (QVOP_Matrix_Write(record->pairs) != 0) return -1;
  Pair* pairs = static_cast<Pair*>(QVOP_Matrix_Ptr(record->pairs, 0, 0));
  if (pairs == nullptr) return -1;
  const int32_t start = record->count;
  int32_t end = record->count;
  for (int32_t i = 0; i < size; ++i) {
    memcpy(&entry, specials + static_cast<ptrdiff_t>(i) * (sizeof(entry) / 4), sizeof(entry));
    nlp_dict_special_t& slot = record->special[entry.type];
    slot.enabled = 1;
    slot.word = entry.word;
    // An id of -1 asks for an automatic one, counted from the old size by the entry's position:
    // with 100 words, entry 2 gets 102, whether or not the entries before it were appended.
    slot.id = entry.id == -1 ? start + i : entry.id;
    if (slot.append != 0) pairs[end++] = Pair{slot.id, slot.word};
  }
  // The appended pairs stand behind the sorted ones, so the whole range is sorted again before
  // count makes them visible to Find.
  if (end > 0) SortByWord(pairs, end);
  record->count = end;
  return 0;
}

int32_t WordInDict_c(IAlgUtils& self, void* const* src, void* const* len, int32_t num, void** dst) {
  using namespace dict_plain;
  const nlp_dict_t* record = UsableRecord(UnitOf(self));
  if (record == nullptr) {
    DICT_PLAIN_LOG("WordInDict", "dic is NULL, please Create Dic first, use CreateDicFromInt");
    return -1;
  }
  // All items are checked before the first is translated, so a refusal with -2 leaves the
  // destinations unwritten. Later failures of single items give -1 while the others are still
  // processed.
  const int32_t checked = CheckItems(src, len, num, dst);
  if (checked != 0) return checked;
  const Pair* pairs = static_cast<const Pair*>(QVOP_Matrix_Ptr(record->pairs, 0, 0));
  if (pairs == nullptr) return -1;
  int32_t result = 0;
  for (int32_t i = 0; i < num; ++i)
    if (TranslateItem(*record, pairs, src[i], len[i], dst[i]) != 0) result = -1;
  return result;
}

int32_t DictDestroy_c(IAlgUtils& self) { return dict_plain::Release(UnitOf(self)); }

}  // namespace algutils
