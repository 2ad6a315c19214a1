// Fixed tables of the algorithm-utility platform: operation names and ids,
// the unit types and default preferred units of each platform variant, the
// per-unit-class implementation tables, the parameter-rule checker
// registries and the contour neighbour directions. All are built once on
// first use and read-only afterwards (the checker registries aside).
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace algutils {

// Operation ids run 0..88; every per-operation array is indexed by them.
constexpr int kOperationCount = 89;

// Unit types.
constexpr int32_t kUnitTypePlain = 0;
constexpr int32_t kUnitTypeNeon = 1;
constexpr int32_t kUnitTypeSoc = 16;
// Named by the SoC variant's unit list; no unit of this type is ever made.
constexpr int32_t kUnitTypeExternal = 39;

// Operation name -> id; 90 names for 89 ids ("MatrixLutReisze" and
// "MatrixLutResize" are both 29). Iterates in ascending byte order.
const std::map<std::string, int32_t>& OperationNameMap();

// The first name (ascending byte order) of `id`, or "Unknown Operator".
const char* OperationName(int32_t id);

// Operation id -> unit types to try first, in order.
using PreferredTypeMap = std::map<int32_t, std::vector<int32_t>>;

// What one platform variant creates and prefers.
struct PlatformVariantTable {
  std::vector<int32_t> unit_types;
  PreferredTypeMap preferred;
};
const PlatformVariantTable& SgmVariantTable();
const PlatformVariantTable& NoneVariantTable();

// Implementation name -> true when the unit class has its own kernel for it
// instead of the plain unit's. The three tables share the same 74 keys.
using ClassTable = std::map<std::string, bool>;
const ClassTable& PlainClassTable();
const ClassTable& NeonClassTable();
const ClassTable& SocClassTable();

// A parameter-rule checker: with `describe` nonzero it appends its rules,
// one per line, to `text` and returns 0; otherwise it checks the
// operation's own arguments (after `describe`), prints "Check: %s\n" with
// the first failed rule and returns -2, or returns 0.
using RuleChecker = int (*)(std::string* text, int describe, ...);
using CheckerRegistry = std::map<std::string, RuleChecker>;

// The registries of the plain and the NEON unit; made on first use, the
// plain one holding the plain unit's checkers from then on. Registration is
// insert-or-replace. Not synchronised: entries are registered at load,
// before any thread uses the library.
CheckerRegistry& PlainCheckerRegistry();
CheckerRegistry& NeonCheckerRegistry();
void RegisterChecker(CheckerRegistry& registry, const std::string& operation, RuleChecker checker);

// Freeman chain-code directions 0..7 as (x, y) offsets.
struct NeighbourOffset {
  int32_t x;
  int32_t y;
};
extern const NeighbourOffset kContourNeighbours[8];

}  // namespace algutils
