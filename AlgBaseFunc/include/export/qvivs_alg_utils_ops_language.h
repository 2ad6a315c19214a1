// Language operations of the algorithm-utility interface: the handle's word
// dictionary (create, extend with special ids, destroy, membership test of
// token matrices), one-hot expansion and Viterbi decoding.
//
// Every operation checks its arguments in a fixed order; the first failed
// check is logged under "AlgBaseFunc" (as "check parameter \"<condition>\"
// failed!\n", or for the tensor layouts as lines that name the values) and
// returns -2 before any data is touched. Otherwise the result of the
// handle's dispatch is returned: 0 (or the answering unit's type when the
// handle reports unit types), -1 when every unit refused. The dictionary
// belongs to the unit that answers the dictionary operations. No locks are
// taken; the caller's objects belong to one thread for the call.
#pragma once

#include <stdint.h>

#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// One entry of the special-token array of DictExtendSpecial (32 bytes; the
// array arrives as 32-bit words). type selects slot 0 (the id of words not
// in the dictionary), 1 (the id that pads a row after its length) or 2 (a
// word added to the dictionary); id -1 asks for the dictionary's pair count
// at the call plus the entry's index.
typedef struct qvivs_alg_utils_nlp_special_tag {
  int32_t type;
  int32_t word;
  int32_t id;
  int32_t reserved[5];
} qvivs_alg_utils_nlp_special_tag;

#ifdef __cplusplus
static_assert(sizeof(qvivs_alg_utils_nlp_special_tag) == 32, "special-token entry layout");
#endif

// Creates the dictionary from count word ids.
int QVIVS_ALG_Utils_NLP_DictCreateFromInt(void* handle, const int32_t* ptr, int32_t count);
// Destroys the dictionary.
int QVIVS_ALG_Utils_NLP_DictDestroy(void* handle);
// Sets up size special tokens (qvivs_alg_utils_nlp_special_tag entries,
// read as 8 words each).
int QVIVS_ALG_Utils_NLP_DictExtendSpecial(void* handle, const int32_t* specials, int32_t size);
// Membership of the tokens of num dense 2-D 32S matrices src[i] (one
// sequence per row, len[i] a 1-D 32S length per row) into dst[i].
int QVIVS_ALG_Utils_NLP_WordInDict(void* handle, void* const* src, void* const* len, int32_t num,
                                   void** dst);
// One-hot expansion of num integer matrices (8U, 8S, 16U, 16S or 32S) into
// dense dst matrices of one more dimension.
int QVIVS_ALG_Utils_NLP_OneHot(void* handle, void* const* src, int32_t num, void** dst);
// Viterbi decoding of num emission matrices src[i] (batch, length, T; 32F)
// with lengths len[i] into tags dst[i] (batch, length; 32S), under the T x T
// transitions and the T-entry start and end transitions (all 32F).
int QVIVS_ALG_Utils_NLP_Viterbi(void* handle, void* const* src, void* const* len,
                                void* transitions_net, void* start_transitions,
                                void* end_transitions, int32_t num, void** dst);

#ifdef __cplusplus
}
#endif
