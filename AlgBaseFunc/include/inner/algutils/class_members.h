// How a class-table key reaches what a unit runs for it. Each key of a
// unit's class table is either an operation that the handle binds (its
// kernel in the kernel table, algutils_kernels.h) or a member of the unit
// classes that no operation binds (class_member_list.h); a class-table flag
// is true exactly where the unit's class has its own implementation rather
// than the plain unit's. Nothing here is locked: the tables are read-only
// after load and a unit is used by one thread at a time.
#pragma once

#include <stdint.h>

#include <string>
#include <type_traits>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/algutils_kernels.h"
#include "algutils/algutils_operations.h"
#include "algutils/class_member_list.h"

namespace algutils {

// The members of class_member_list.h, in list order.
enum class Member : int {
#define ALGUTILS_MEMBER_ENUM_(key, neon, params, args) key,
  ALGUTILS_CLASS_MEMBERS(ALGUTILS_MEMBER_ENUM_)
#undef ALGUTILS_MEMBER_ENUM_
      kCount
};
constexpr int kMemberCount = static_cast<int>(Member::kCount);

// The key of each member, in list order.
inline constexpr const char* kMemberKeys[kMemberCount] = {
#define ALGUTILS_MEMBER_KEY_(key, neon, params, args) #key,
    ALGUTILS_CLASS_MEMBERS(ALGUTILS_MEMBER_KEY_)
#undef ALGUTILS_MEMBER_KEY_
};

// What one class-table key names on one unit.
struct ClassMemberRef {
  enum class Kind {
    kNone,       // not a key of the unit's class table
    kOperation,  // an operation: `index` is its Op
    kMember,     // a member that no operation binds: `index` is its Member
  };
  Kind kind = Kind::kNone;
  int index = -1;
  // The unit's class has its own implementation, not the plain unit's.
  bool own = false;
};

// Looks `key` up in the class table of `unit`'s class.
ClassMemberRef FindClassMember(const AlgUtilsACCUnit& unit, const std::string& key);

// True when `Cls` itself declares the member that `fn` points to.
template <typename Cls, typename MemberFn>
struct DeclaredIn;
template <typename Cls, typename Owner, typename... A>
struct DeclaredIn<Cls, int32_t (Owner::*)(A...)> : std::is_same<Cls, Owner> {};

// The one place that touches the members: per member, a plain function
// that runs it on a unit of class `Cls`, its type, and whether the NEON and
// SoC classes declare the member themselves.
struct ClassMemberAccess {
#define ALGUTILS_MEMBER_ACCESS_(key, neon, params, args)                           \
  template <typename Cls>                                                          \
  static int32_t key(AlgUtilsACCUnit& unit, ALGUTILS_UNPAREN_ params) {            \
    return static_cast<Cls&>(unit).key args;                                       \
  }                                                                                \
  using key##_Fn = int32_t (*)(AlgUtilsACCUnit & unit, ALGUTILS_UNPAREN_ params);  \
  static constexpr bool key##_neon_own =                                           \
      DeclaredIn<AlgUtilsACCUnit_ARM, decltype(&AlgUtilsACCUnit_ARM::key)>::value; \
  static constexpr bool key##_soc_own =                                            \
      DeclaredIn<AlgUtilsACCUnit_SGM_DIVP, decltype(&AlgUtilsACCUnit_SGM_DIVP::key)>::value;
  ALGUTILS_CLASS_MEMBERS(ALGUTILS_MEMBER_ACCESS_)
#undef ALGUTILS_MEMBER_ACCESS_
};

// MemberTraits<m>::Fn: int32_t (*)(AlgUtilsACCUnit& unit, <parameters>).
// Of(type): the function running the member of the class of unit `type`.
// Own(type): that class declares the member itself (never the plain class:
// its members are what the others inherit).
template <Member m>
struct MemberTraits;
#define ALGUTILS_MEMBER_TRAITS_(key, neon, params, args)                \
  template <>                                                           \
  struct MemberTraits<Member::key> {                                    \
    using Fn = ClassMemberAccess::key##_Fn;                             \
    static Fn Of(int32_t type) {                                        \
      switch (type) {                                                   \
        case kUnitTypeNeon:                                             \
          return &ClassMemberAccess::key<AlgUtilsACCUnit_ARM>;          \
        case kUnitTypeSoc:                                              \
          return &ClassMemberAccess::key<AlgUtilsACCUnit_SGM_DIVP>;     \
        default:                                                        \
          return &ClassMemberAccess::key<AlgUtilsACCUnit>;              \
      }                                                                 \
    }                                                                   \
    static constexpr bool Own(int32_t type) {                           \
      return type == kUnitTypeNeon  ? ClassMemberAccess::key##_neon_own \
             : type == kUnitTypeSoc ? ClassMemberAccess::key##_soc_own  \
                                    : false;                            \
    }                                                                   \
  };
ALGUTILS_CLASS_MEMBERS(ALGUTILS_MEMBER_TRAITS_)
#undef ALGUTILS_MEMBER_TRAITS_

// The member `m` of `unit`'s class, to be called with `unit` first.
template <Member m>
typename MemberTraits<m>::Fn MemberOf(const AlgUtilsACCUnit& unit) {
  return MemberTraits<m>::Of(unit.type());
}

}  // namespace algutils
