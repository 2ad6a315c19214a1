/*
 * Checks how a PacketType judges packets, how a set of slots is validated against a tag map, and
 * how types enter the process-wide type map. A PacketType starts undefined and becomes any,
 * concrete or a link to another type; links resolve to a root, and consistency is decided between
 * roots. ValidatePacketTypeSet gathers undeclared and unknown slots into one message.
 * Registrations outlive the test that makes them, so each registering test uses a struct of its
 * own.
 */
#include "packet/packet_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "util/log_switches.h"

namespace qvpipe {
namespace {

Packet MakePacket() { return Adopt(new OperatorIO()); }

// The result is dereferenced at once, so callers must pass names that MakeFromNames accepts. Names
// have the form tag:index:name, and a bare name such as "a" gives a slot without a tag.
std::shared_ptr<tool::TagMap> Map(const std::vector<std::string>& names) {
  return *tool::TagMap::MakeFromNames(names);
}

TEST(PacketTypeTest, DefaultIsUndefined) {
  PacketType type;
  EXPECT_FALSE(type.IsInitialized());
  EXPECT_EQ(type.DebugTypeName(), "[Undefined Type]");
  EXPECT_FALSE(type.IsAny());
  // An empty and a filled packet get the same answer, because the type's own state is checked
  // before the packet.
  for (const Packet& packet : {Packet(), MakePacket()}) {
    Status status = type.Validate(packet);
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), "Uninitialized PacketType was used for validation.");
  }
}

TEST(PacketTypeTest, AnyTypeRefusesEmptyPackets) {
  PacketType type;
  type.SetAny();
  EXPECT_TRUE(type.IsAny());
  EXPECT_EQ(type.DebugTypeName(), "[Any Type]");
  EXPECT_TRUE(type.Validate(MakePacket()).ok());
  // Any type still means some payload: an empty packet is refused here with -3, while a concrete
  // type refuses it with -13.
  Status status = type.Validate(Packet());
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(), "; Empty packets are not allowed for type: [Any Type]\n");
}

TEST(PacketTypeTest, ConcreteTypeChecksThePayload) {
  PacketType type;
  type.Set<OperatorIO>();
  EXPECT_TRUE(type.IsInitialized());
  EXPECT_FALSE(type.IsAny());
  EXPECT_EQ(type.DebugTypeName(), TypeStringOf<OperatorIO>());
  EXPECT_EQ(type.RegisteredTypeName(), nullptr);  // OperatorIO is not in the type map
  EXPECT_TRUE(type.Validate(MakePacket()).ok());
  Status empty = type.Validate(Packet());
  EXPECT_EQ(empty.code(), -13);
  EXPECT_EQ(empty.message(),
            "Expected a Packet of type: qvpipe::OperatorIO, but received an "
            "empty Packet.");
}

TEST(PacketTypeTest, SameAsChainsAreFlattened) {
  PacketType c;
  c.Set<OperatorIO>();
  PacketType b;
  // b is linked to c before a is linked to b, so a can be pointed straight at the root c. The
  // links are plain pointers, so the target must outlive the types that refer to it.
  b.SetSameAs(&c);
  PacketType a;
  a.SetSameAs(&b);
  EXPECT_EQ(a.GetSameAs(), &c);
  EXPECT_EQ(b.GetSameAs(), &c);
  EXPECT_EQ(a.DebugTypeName(), "[Same Type As qvpipe::OperatorIO]");
  EXPECT_FALSE(a.IsAny());
  EXPECT_TRUE(a.Validate(MakePacket()).ok());
  // The root decides validation, so the empty packet gets the code of the concrete type.
  EXPECT_EQ(a.Validate(Packet()).code(), -13);
}

TEST(PacketTypeTest, SameAsNeverLinksToItself) {
  PacketType a;
  PacketType b;
  b.SetSameAs(&a);
  // Following the link would make a its own parent. It ends up as its own root instead and counts
  // as any type, yet its name is empty rather than "[Any Type]", which b then wraps in its own
  // text.
  a.SetSameAs(&b);  // b's root is a itself
  EXPECT_EQ(a.GetSameAs(), &a);
  EXPECT_TRUE(a.IsAny());
  EXPECT_EQ(a.DebugTypeName(), "");
  EXPECT_EQ(b.DebugTypeName(), "[Same Type As ]");
}

// Another payload validator, standing for a second registered type.
struct OtherPayload {};

// The ways a type can be declared, used as table input because a PacketType that links to another
// needs a living target.
enum class Kind { kAny, kConcrete, kOtherConcrete, kNoPackets, kSameAsConcrete };

struct ConsistencyCase {
  Kind a;
  Kind b;
  bool consistent;
};

class ConsistencyTest : public ::testing::TestWithParam<ConsistencyCase> {
 protected:
  void Make(Kind kind, PacketType* type) {
    switch (kind) {
      case Kind::kAny:
        type->SetAny();
        break;
      case Kind::kConcrete:
        type->Set<OperatorIO>();
        break;
      case Kind::kOtherConcrete:
        type->Set<OtherPayload>();
        break;
      case Kind::kNoPackets:
        break;  // forbids packets (left uninitialised: no validator, no packets)
      case Kind::kSameAsConcrete:
        target_.Set<OperatorIO>();
        type->SetSameAs(&target_);
        break;
    }
  }
  // A member rather than a local of Make, because the linked type keeps pointing to it after Make
  // returns.
  PacketType target_;
};

TEST_P(ConsistencyTest, ComparesRoots) {
  const ConsistencyCase& c = GetParam();
  PacketType a;
  PacketType b;
  Make(c.a, &a);
  Make(c.b, &b);
  EXPECT_EQ(a.IsConsistentWith(b), c.consistent);
  // The relation has to be symmetric, so each row is checked both ways and the table need not list
  // swapped pairs.
  EXPECT_EQ(b.IsConsistentWith(a), c.consistent);
}

// An undefined type clashes with a concrete one but agrees with any and with another undefined
// one. A linked type is judged by its target: it matches OperatorIO and clashes with OtherPayload.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsistencyTest,
    ::testing::Values(ConsistencyCase{Kind::kAny, Kind::kConcrete, true},
                      ConsistencyCase{Kind::kNoPackets, Kind::kConcrete, false},
                      ConsistencyCase{Kind::kConcrete, Kind::kOtherConcrete, false},
                      ConsistencyCase{Kind::kConcrete, Kind::kConcrete, true},
                      ConsistencyCase{Kind::kSameAsConcrete, Kind::kConcrete, true},
                      ConsistencyCase{Kind::kSameAsConcrete, Kind::kOtherConcrete, false},
                      ConsistencyCase{Kind::kAny, Kind::kNoPackets, true},
                      ConsistencyCase{Kind::kNoPackets, Kind::kNoPackets, true}));

TEST(ValidatePacketTypeSetTest, AllDeclared) {
  PacketTypeSet set(Map({"A:0:x", "A:1:y"}));
  // Get with one number counts slots across the whole map, so 0 and 1 are the two indexes of tag
  // A.
  set.Get(0).SetAny();
  set.Get(1).Set<OperatorIO>();
  EXPECT_TRUE(ValidatePacketTypeSet(set).ok());
}

TEST(ValidatePacketTypeSetTest, UndeclaredSlotsAreNamed) {
  PacketTypeSet set(Map({"VIDEO:0:a", "VIDEO:1:b", "VIDEO:2:c"}));
  // Slots 0 and 2 are declared and slot 1 is left undefined, so the message has to name index 1
  // and nothing else.
  set.Get(0).SetAny();
  set.Get(2).SetAny();
  Status status = ValidatePacketTypeSet(set);
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(),
            "ValidatePacketTypeSet failed:\nTag \"VIDEO\" index 1 was not expected.");
}

TEST(ValidatePacketTypeSetTest, SlotsOutsideTheMapAreReportedOnce) {
  PacketTypeSet set(Map({"a"}));
  set.Get(0).SetAny();
  // The contract asks for slots the node does not have.
  PacketType& missing = set.Get("MASK", 2);
  EXPECT_FALSE(missing.IsInitialized());
  EXPECT_EQ(&set.Get("MASK", 2), &missing);  // the same placeholder again
  set.Get("", 5).Optional();                 // optional: not an error
  // The slot with the empty tag and index 5 was made optional, so it is missing from the text
  // although the map does not have it either.
  const std::string expected = "ValidatePacketTypeSet failed:\nFailed to get tag \"MASK\" index 2";
  EXPECT_EQ(ValidatePacketTypeSet(set).message(), expected);
  // A second validation does not add the same texts again.
  EXPECT_EQ(ValidatePacketTypeSet(set).message(), expected);
}

TEST(ValidatePacketTypeSetDeathTest, FallbackAfterReportIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  PacketTypeSet set(Map({"a"}));
  set.Get(0).SetAny();
  set.Get("X", 0).Optional();
  // This validation turns the unknown slots into error texts, and an optional one yields none.
  // Afterwards the list is closed: asking for a further unknown slot hits the check below, so a
  // contract must request its slots before the set is validated.
  EXPECT_TRUE(ValidatePacketTypeSet(set).ok());
  EXPECT_DEATH(set.Get("X", 1), "Check failed: !missing_->initialized_errors");
}

// ---- type map ------------------------------------------------------------------

struct RegisteredTwice {};
struct RegisteredOnce {};
struct WithFunctions {};

class TypeMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running. Two of the tests compare captured
    // log text, which depends on these switches.
    if (LogSilentSwitch() != 0 || LogSyncSwitch() != 1) GTEST_SKIP() << "log switches set";
  }
};

TEST_F(TypeMapTest, FrameworkTypesRegisteredAtLoad) {
  // Registered names start with "::", while the unregistered OperatorIO at the end prints without
  // it, so the prefix shows where a name came from.
  EXPECT_EQ(TypeStringOf<Packet>(), "::qvpipe::Packet");
  EXPECT_EQ(TypeStringOf<std::vector<Packet>>(), "::std::vector<::qvpipe::Packet>");
  EXPECT_EQ(TypeStringOf<Timestamp>(), "::qvpipe::Timestamp");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((TypeStringOf<std::pair<Packet, Packet>>()),
            "::std::pair<::qvpipe::Packet,::qvpipe::Packet>");
  EXPECT_EQ((TypeStringOf<std::map<std::string, Packet>>()),
            "::std::map<std::string,::qvpipe::Packet>");
  const MediaTypeData* by_string = TypeStringMap().Find("::qvpipe::Packet");
  ASSERT_NE(by_string, nullptr);
  // The lookup by string has to lead to the same type id as the type itself.
  EXPECT_EQ(by_string->type_id, typeid(Packet).hash_code());
  // Compares the file part alone, so moving the registration to another line does not break the
  // test.
  EXPECT_NE(by_string->location.find("packet.cpp:"), std::string::npos);
  // Unregistered types print their demangled name.
  EXPECT_EQ(TypeStringOf<OperatorIO>(), "qvpipe::OperatorIO");
}

TEST_F(TypeMapTest, SecondRegistrationWithoutFunctionsIsIgnored) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_WARN));
  qv_test::PipeLogCapture capture;
  RegisterType<RegisteredTwice>("::test::Twice", "first.cc", 1);
  RegisterType<RegisteredTwice>("::test::Twice", "second.cc", 2);
  // The first registration stays in force; the second changes neither the entry nor its location.
  EXPECT_EQ(TypeIdMap().Find(TypeId<RegisteredTwice>())->location, "first.cc:1");
  // One repeated call logs the same line twice, so the expected list holds two equal entries.
  EXPECT_EQ(capture.Texts(),
            (std::vector<std::string>{
                " Ignore qvpipe type registration of type  ::test::Twice  at  second.cc:2 , since "
                "type has been registered with serialization functions at  first.cc:1\n",
                " Ignore qvpipe type registration of type  ::test::Twice  at  second.cc:2 , since "
                "type has been registered with serialization functions at  first.cc:1\n"}));
}

TEST_F(TypeMapTest, RegistrationWithFunctionsReplacesOneWithout) {
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_WARN));
  qv_test::PipeLogCapture capture;
  RegisterType<WithFunctions>("::test::WithFunctions", "plain.cc", 1);
  // Passing both functions outranks the plain entry, so this call replaces it instead of being
  // ignored, and the location moves to full.cc:2.
  RegisterType<WithFunctions>(
      "::test::WithFunctions", "full.cc", 2, [](const Packet&, std::string*) { return OkStatus(); },
      [](const std::string&, Packet*) { return OkStatus(); });
  // Looked up after the second call, so that it shows the entry that won.
  const MediaTypeData* data = TypeIdMap().Find(TypeId<WithFunctions>());
  EXPECT_EQ(data->location, "full.cc:2");
  EXPECT_TRUE(static_cast<bool>(data->serialize_fn));
  ASSERT_EQ(capture.Texts().size(), 2u);
  EXPECT_EQ(capture.Texts()[0],
            " Redo qvpipe type registration of type  ::test::WithFunctions  with serialization "
            "function at  full.cc:2 . It was registered at  plain.cc:1\n");
}

TEST(TypeMapDeathTest, ConflictsAreFatal) {
  qv_test::UseRobustDeathTestStyle();
  // This registration must come first, as the statements below conflict with it. Each of them runs
  // in a child process, so none of the refused registrations reaches the map of this one.
  RegisterType<RegisteredOnce>("::test::Once", "a.cc", 1);
  EXPECT_DEATH(RegisterType<RegisteredOnce>("::test::Other", "b.cc", 2),
               "Check failed: \\(existing_data.type_string\\)==\\(value.type_string\\)  Check "
               "failed existing_data.type_string == value.type_string Found inconsistent type "
               "strings \\( ::test::Once  vs  ::test::Other \\) during qvpipe type "
               "registration. Previous registration at  a.cc:1  and current registration at  "
               "b.cc:2");
  // The reverse conflict: the name is already taken, but by a type with a different id.
  EXPECT_DEATH(RegisterType<int>("::test::Once", "c.cc", 3), "Found inconsistent type ids");
  // Type and name agree here, but a serializer comes without its deserializer. The two are
  // accepted as a pair or not at all.
  EXPECT_DEATH(RegisterType<RegisteredOnce>("::test::Once", "d.cc", 4,
                                            [](const Packet&, std::string*) { return OkStatus(); }),
               "Invalid qvpipe type registration at  d.cc:4 . Serialization functions should be "
               "provided at the same time\\.");
}

}  // namespace
}  // namespace qvpipe
