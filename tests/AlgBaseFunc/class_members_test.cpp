// Class-table keys and what each unit runs for them: every key reaches an
// operation's kernel or a unit member, a unit class has its own exactly
// where its table says so, and the members without behaviour check their
// arguments and answer "not supported" on every unit.
#include "algutils/class_members.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"

namespace class_members_test {
namespace {

using algutils::ClassMemberRef;
using algutils::Member;

qvop_nnx_platform_config_t MakeUnitConfig() {
  qvop_nnx_platform_config_t config{};
  config.size = sizeof(config);
  config.platform_type = 39;
  return config;
}

// The three unit classes in the order an SoC platform tries them.
std::vector<std::unique_ptr<AlgUtilsACCUnit>> MakeUnits(const qvop_nnx_platform_config_t& config) {
  std::vector<std::unique_ptr<AlgUtilsACCUnit>> units;
  for (int32_t type : {algutils::kUnitTypeSoc, algutils::kUnitTypeNeon, algutils::kUnitTypePlain})
    units.push_back(create_accunit(type, &config));
  return units;
}

TEST(ClassMembers, EveryClassTableKeyReachesWhatItsUnitRuns) {
  const qvop_nnx_platform_config_t config = MakeUnitConfig();
  for (const auto& unit : MakeUnits(config)) {
    ASSERT_NE(unit, nullptr);
    SCOPED_TRACE(unit->name());
    int operations = 0;
    int members = 0;
    for (const auto& entry : unit->get_op_table()) {
      const std::string& key = entry.first;
      const ClassMemberRef ref = algutils::FindClassMember(*unit, key);
      ASSERT_NE(ref.kind, ClassMemberRef::Kind::kNone) << key;
      // The flag says whether the class has its own implementation.
      EXPECT_EQ(ref.own, entry.second) << key;
      if (ref.kind == ClassMemberRef::Kind::kOperation) {
        ASSERT_GE(ref.index, 0);
        ASSERT_LT(ref.index, algutils::kBindingCount);
        EXPECT_EQ(algutils::kOperations[ref.index].name, key);
        ++operations;
      } else {
        ASSERT_GE(ref.index, 0);
        ASSERT_LT(ref.index, algutils::kMemberCount);
        EXPECT_EQ(algutils::kMemberKeys[ref.index], key);
        ++members;
      }
    }
    EXPECT_EQ(operations, 31);
    EXPECT_EQ(members, 43);
    // Only class-table keys are looked up: an operation name, an operation
    // that has no key, or a member's key in another case name nothing.
    for (const char* other : {"Hist", "WeightedSum", "Viterbi", "calc_Hist", ""})
      EXPECT_EQ(algutils::FindClassMember(*unit, other).kind, ClassMemberRef::Kind::kNone) << other;
  }
}

// ---- Calling a member with made-up arguments ----------------------------
// Members of no behaviour never read what a handle or record points to, so
// any non-null address stands for one; lists hold non-null handles.

enum class Spoil { kNone, kNull, kNullItem, kZero, kTooMany };

const char* SpoilName(Spoil spoil) {
  switch (spoil) {
    case Spoil::kNone:
      return "none";
    case Spoil::kNull:
      return "null";
    case Spoil::kNullItem:
      return "null item";
    case Spoil::kZero:
      return "zero";
    case Spoil::kTooMany:
      return "1025";
  }
  return "?";
}

char g_member_byte = 0;
void* g_member_items[4] = {&g_member_byte, &g_member_byte, &g_member_byte, &g_member_byte};
void* g_member_null_items[4] = {};

template <typename T>
constexpr bool kIsHandleList =
    std::is_same_v<T, void* const*> || std::is_same_v<T, void**> || std::is_same_v<T, const void*>;

template <typename T>
T MemberArgument(Spoil spoil) {
  if constexpr (std::is_pointer_v<T>) {
    if (spoil == Spoil::kNull) return nullptr;
    void* storage = spoil == Spoil::kNullItem ? static_cast<void*>(g_member_null_items)
                                              : static_cast<void*>(g_member_items);
    return static_cast<T>(storage);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return spoil == Spoil::kZero ? 0u : spoil == Spoil::kTooMany ? 1025u : 1u;
  } else {
    return T{1};
  }
}

// How an argument of type T can be spoilt: pointers made null, lists given
// a null handle, unsigned counts made 0 or too large.
template <typename T>
std::vector<Spoil> SpoilsOf() {
  if constexpr (kIsHandleList<T>)
    return {Spoil::kNull, Spoil::kNullItem};
  else if constexpr (std::is_pointer_v<T>)
    return {Spoil::kNull};
  else if constexpr (std::is_same_v<T, uint32_t>)
    return {Spoil::kZero, Spoil::kTooMany};
  else
    return {};
}

struct MemberProbe {
  // Calls the member of the unit's class with valid arguments, but for
  // `spoil` applied to the argument at `position`.
  std::function<int32_t(AlgUtilsACCUnit& unit, int position, Spoil spoil)> call;
  std::vector<std::vector<Spoil>> spoils;  // per position
};

template <typename Fn>
struct ProbeOf;
template <typename... A>
struct ProbeOf<int32_t (*)(AlgUtilsACCUnit&, A...)> {
  using Fn = int32_t (*)(AlgUtilsACCUnit&, A...);
  template <size_t... I>
  static int32_t Call(Fn fn, AlgUtilsACCUnit& unit, int position, Spoil spoil,
                      std::index_sequence<I...>) {
    return fn(unit, MemberArgument<A>(static_cast<int>(I) == position ? spoil : Spoil::kNone)...);
  }
  static int32_t Run(Fn fn, AlgUtilsACCUnit& unit, int position, Spoil spoil) {
    return Call(fn, unit, position, spoil, std::index_sequence_for<A...>{});
  }
  static std::vector<std::vector<Spoil>> Spoils() { return {SpoilsOf<A>()...}; }
};

template <Member m>
MemberProbe MakeProbe() {
  using Probe = ProbeOf<typename algutils::MemberTraits<m>::Fn>;
  return {[](AlgUtilsACCUnit& unit, int position, Spoil spoil) {
            return Probe::Run(algutils::MemberOf<m>(unit), unit, position, spoil);
          },
          Probe::Spoils()};
}

// One probe per member, in member order.
const std::vector<MemberProbe>& Probes() {
  static const std::vector<MemberProbe> probes = {
#define CLASS_MEMBERS_TEST_PROBE_(key, neon, params, args) MakeProbe<Member::key>(),
      ALGUTILS_CLASS_MEMBERS(CLASS_MEMBERS_TEST_PROBE_)
#undef CLASS_MEMBERS_TEST_PROBE_
  };
  return probes;
}

class ClassMemberCalls : public ::testing::Test {
 protected:
  void SetUp() override { AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING); }

  std::vector<qv_test::ModuleLogLine> TakeLines() {
    auto lines = qv_test::ParseModuleLogLines(capture_.Lines());
    capture_.Clear();
    return lines;
  }

  qv_test::ModuleLogLevelGuard level_guard_{ALG_LOG_BASE_MODULE};
  qv_test::ModuleLogCapture capture_;
  qvop_nnx_platform_config_t config_ = MakeUnitConfig();
};

// A caller that walks a unit's class table and tries each unit in turn
// fails on every unit for every key without behaviour, with one line per
// attempt naming the key and the unit.
TEST_F(ClassMemberCalls, KeysWithoutBehaviourAnswerNotSupportedOnEveryUnit) {
  for (const auto& unit : MakeUnits(config_)) {
    ASSERT_NE(unit, nullptr);
    SCOPED_TRACE(unit->name());
    int answered = 0;
    for (const auto& entry : unit->get_op_table()) {
      const ClassMemberRef ref = algutils::FindClassMember(*unit, entry.first);
      if (ref.kind != ClassMemberRef::Kind::kMember) continue;
      SCOPED_TRACE(entry.first);
      TakeLines();
      EXPECT_EQ(Probes()[ref.index].call(*unit, -1, Spoil::kNone), -1);
      const auto lines = TakeLines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].module, ALG_LOG_BASE_MODULE);
      EXPECT_EQ(lines[0].level, "Error");
      EXPECT_EQ(lines[0].function, entry.first);
      EXPECT_EQ(lines[0].message, "not supported on unit " + unit->name() + "\n");
      ++answered;
    }
    EXPECT_EQ(answered, algutils::kMemberCount);
  }
}

// Arguments a member takes although they are unsigned or could be missing:
// no masks at all, and the three plain values of the bit-depth reduction.
struct AcceptedSpoil {
  const char* key;
  int position;
  Spoil spoil;
};
constexpr AcceptedSpoil kAcceptedSpoils[] = {
    {"LinearMapping", 3, Spoil::kZero}, {"LutMapping", 3, Spoil::kZero},
    {"Bit16ToBit8", 3, Spoil::kZero},   {"Bit16ToBit8", 3, Spoil::kTooMany},
    {"Bit16ToBit8", 4, Spoil::kZero},   {"Bit16ToBit8", 4, Spoil::kTooMany},
    {"Bit16ToBit8", 5, Spoil::kZero},   {"Bit16ToBit8", 5, Spoil::kTooMany},
};

bool IsAccepted(const std::string& key, int position, Spoil spoil) {
  for (const AcceptedSpoil& accepted : kAcceptedSpoils)
    if (key == accepted.key && position == accepted.position && spoil == accepted.spoil)
      return true;
  return false;
}

// Every missing list, handle or record and every count outside 1..1024 is
// refused with the failed-check line before anything else, on every unit.
TEST_F(ClassMemberCalls, MembersRefuseMissingHandlesAndBadCounts) {
  const auto units = MakeUnits(config_);
  for (int m = 0; m < algutils::kMemberCount; ++m) {
    const std::string key = algutils::kMemberKeys[m];
    const MemberProbe& probe = Probes()[m];
    for (const auto& unit : units) {
      ASSERT_NE(unit, nullptr);
      for (size_t position = 0; position < probe.spoils.size(); ++position) {
        for (Spoil spoil : probe.spoils[position]) {
          SCOPED_TRACE(key + " on " + unit->name() + ", argument " + std::to_string(position) +
                       " " + SpoilName(spoil));
          TakeLines();
          const int32_t result = probe.call(*unit, static_cast<int>(position), spoil);
          const auto lines = TakeLines();
          ASSERT_EQ(lines.size(), 1u);
          EXPECT_EQ(lines[0].function, key);
          if (IsAccepted(key, static_cast<int>(position), spoil)) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(lines[0].message, "not supported on unit " + unit->name() + "\n");
          } else {
            EXPECT_EQ(result, -2);
            EXPECT_EQ(lines[0].message.rfind("check parameter \"", 0), 0u) << lines[0].message;
          }
        }
      }
    }
  }
}

// The failed-check line names the condition as a reader of the call sees it.
TEST_F(ClassMemberCalls, RefusalsNameTheFailedCondition) {
  struct Case {
    Member member;
    int position;
    Spoil spoil;
    const char* condition;
  };
  const Case cases[] = {
      {Member::calc_hist, 3, Spoil::kZero, "num2 > 0 && num2 <= 1024"},
      {Member::calc_hist, 4, Spoil::kNullItem, "dst[i] != NULL"},
      {Member::LinearMapping, 4, Spoil::kNull, "mask != NULL"},
      {Member::LinearMapping, 3, Spoil::kTooMany,
       "mask_num == 0 || mask_num == 1 || mask_num == num"},
      {Member::ImageFeaturePointMatch, 2, Spoil::kNullItem, "dst2[0] != NULL"},
      {Member::BoundingRect, 1, Spoil::kNull, "rect != NULL"},
  };
  const auto units = MakeUnits(config_);
  const auto& neon = units[1];
  ASSERT_EQ(neon->name(), "ARM");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    TakeLines();
    EXPECT_EQ(Probes()[static_cast<int>(c.member)].call(*neon, c.position, c.spoil), -2);
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, std::string("check parameter \"") + c.condition + "\" failed!\n");
  }
}

}  // namespace
}  // namespace class_members_test
