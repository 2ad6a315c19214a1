// The plain unit's Viterbi decoding: the best tag sequence of a
// linear-chain model for each sequence of a batch, from per-position tag
// scores, tag-to-tag transitions and start and end transitions. Uses the
// unit's scratch buffer, so calls on one unit must not overlap.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// Per triple: src[i] B x T x K 32F emissions, len[i] B lengths (32-bit),
// dst[i] B x T 32S tags, all dense; transitions_net K x K (from row tag to
// column tag), start and end transitions K each. Sequence b decodes
// min(len, T) positions into row b of dst[i]; the positions after them
// keep their values, and a length of 0 or less decodes nothing. Ties keep
// the lower tag; a score that is not a number, or at most -2147483648.0,
// never wins, and a tag without a winning predecessor repeats the last
// chosen one. 0, or -1 when the scratch buffer or an item's data cannot be
// had (the other items are still decoded).
int32_t Viterbi_c(IAlgUtils& self, void* const* src, void* const* len, void* transitions_net,
                  void* start_transitions, void* end_transitions, int32_t num, void** dst);

}  // namespace algutils
