// The unit's word dictionary: integer words mapped to integer ids, with up
// to three special tokens, and the translation of word matrices into id
// matrices. One dictionary per unit, made from the platform's memory handle
// and destroyed with the unit; it carries no lock, so a unit's dictionary
// is used by one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"
#include "qvop_matrix.h"

namespace algutils {

// A special slot: 0 gives the id of words not in the dictionary, 1 the id
// that pads a row after its length, 2 an extra word added to the pairs.
struct nlp_dict_special_t {
  int32_t id;
  int32_t enabled;  // 1 once the slot was set
  int32_t append;   // 1 when setting the slot adds its word to the pairs
  int32_t word;
};
static_assert(sizeof(nlp_dict_special_t) == 16, "special slot layout");

// The dictionary record. `pairs` is a 2 x (n + 1) 32S matrix read as n + 1
// pairs {id, word}; pairs 0..count-1 are sorted by word compared unsigned
// (equal words in no fixed order), and the one pair past the creation words
// holds {2147483647, 2147483647} until an appended word takes it.
struct nlp_dict_t {
  qvop_matrix_t pairs;
  nlp_dict_special_t special[3];
  int32_t count;
};
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(nlp_dict_t) == 56, "dictionary record layout");
static_assert(offsetof(nlp_dict_t, special) == 4, "dictionary record layout");
static_assert(offsetof(nlp_dict_t, count) == 52, "dictionary record layout");
#endif

// Word i gets id i. -1 when the unit has a dictionary already (logged,
// nothing changes) or the record cannot be allocated (logged); when the
// pair matrix cannot be made the record is released again and that
// failure's code (or -1 without an address) is returned.
int32_t DictCreateFromInt_c(IAlgUtils& self, const int32_t* ptr, int32_t count);

// Sets the slots of `size` entries (qvivs_alg_utils_nlp_special_tag, 8
// words each) in order: enabled, the entry's word, the entry's id or, for
// id -1, the pair count at the call plus the entry's index; slot 2 also
// appends {id, word} to the pairs. The pairs are then re-sorted. -1,
// changing nothing, without a dictionary, for a slot index outside 0..2, or
// when an appended word would pass the one spare pair.
int32_t DictExtendSpecial_c(IAlgUtils& self, const int32_t* specials, int32_t size);

// Translates the first len[i][r] words of each row r of src[i] into ids in
// dst[i] (32S matrices of equal shape, dense rows; len[i] one length per
// row): found words take their pair's id, others slot 0's id when enabled
// or keep the destination's value; with slot 1 enabled the rest of the row
// takes its id. -1 without a dictionary (logged, nothing written) or when
// an item's data cannot be had (the others are still translated); -2
// before anything is written when a source's width differs from its
// destination's or a length is negative.
int32_t WordInDict_c(IAlgUtils& self, void* const* src, void* const* len, int32_t num, void** dst);

// Destroys the pair matrix and releases the record: 0, -1 without a
// dictionary, or the release's failure (logged; the record, without its
// pair matrix, stays attached and a later call releases it).
int32_t DictDestroy_c(IAlgUtils& self);

}  // namespace algutils
