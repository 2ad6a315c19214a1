// Copies of the rule lists (command 16) and region lists (command 9) that a
// sub-function keeps past the command, and the board-writing settings of a
// rule. A command's records belong to the caller and live only during the
// call, so the copies are deep, in CPU memory of the sub-function's memory
// handle. The sub-functions read a rule's first QVIVS_RULE_SUBFUNC_MAX_FUNCS
// function records and the three words after them (TbaRule::subfunc).
//
// Holders are the caller's zeroed TbaRuleList / qvivs_region_cfg_t; a copy
// goes into an empty (zeroed or released) holder. No state of their own;
// a holder belongs to one thread at a time. Messages go to "OCR_FUNC".
#pragma once

#include <cstdint>

#include "qvivs_pic_img.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvivs_rule_cfg.h"

// Result of a rule region with too few or too many points.
constexpr int kFuncUtilsRegionPointsError = -1018;
// Results of the rule copy.
constexpr int kFuncUtilsRuleRefused = -2;          // no rules, a null function record
constexpr int kFuncUtilsRuleBadFuncType = -7;      // a function record of another kind
constexpr int kFuncUtilsRuleBadRuleType = -8;      // a rule other than an alert region
constexpr int kFuncUtilsRuleNoMemory = -1;         // an allocation failed
constexpr int32_t kFuncUtilsMaxTransparency = 10;  // body_transparency range 0 .. 10

// Deep-copies `src` into the empty holder `dst`: the header word, the count,
// a rule array, and per rule its first min(function_nr, 8) function records
// (each must be a board-writing record) and its base information. 0;
// -2 for no rules ("warning: ocr xtba rule num is 0!" on standard output),
// a null or negative-count list, or a null function record; -7 for another
// function kind; -8 for a rule type other than 1; -1 when memory runs out.
// On failure the rules before the failing one stay copied, the failing one
// and those after it stay zero, and the holder stays releasable.
int func_utils_copy_rule_config(qvivs_sdk_utils_mem_hdl mem, const TbaRuleList* src,
                                TbaRuleList* dst);
// Frees what the rule copy made and clears the pointers. A rule of another
// type than 1 is logged and skipped. Returns 0.
int func_utils_release_rule_config(qvivs_sdk_utils_mem_hdl mem, TbaRuleList* holder);

// Copies the region list into the empty holder: the leading words, the
// count and an own item array (none for a count of 0). 0; -2 for null
// arguments, a negative count or a null item array with a count above 0;
// -1 when memory runs out (the holder then stays empty).
int func_utils_copy_region_config(qvivs_sdk_utils_mem_hdl mem, const qvivs_region_cfg_t* src,
                                  qvivs_region_cfg_t* dst);
// Frees the item array and clears its pointer. Returns 0.
int func_utils_release_region_config(qvivs_sdk_utils_mem_hdl mem, qvivs_region_cfg_t* holder);

// The board-writing settings of `rule` (null: none): `*region` becomes the
// rule's alert region (on the 1024 grid, inside the rule's base
// information) or null; `*transparency` the body transparency, limited to
// 0 .. 10, and is written only when a region is given. 0, also for rules
// that give no region; -1018 for a region of 1, 2 (or a negative count)
// or more than 30 points.
int UpdateRule(const TbaRule* rule, const qvivs_image_region_t** region, int32_t* transparency);

// `dst` becomes `region` scaled from the 1024 grid to a width x height
// picture: trunc(x * width / 1024) per coordinate, stored as int16. Nothing
// happens without a region or a destination. The count is the region's,
// limited to 0 .. 30. Returns 0.
int func_utils_scale_region(const qvivs_image_region_t* region, int32_t width, int32_t height,
                            qvivs_image_region_t* dst);
