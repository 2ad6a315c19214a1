/*
 * Checks the registry that turns a class name into an operator object. Classes enter it while
 * static objects are initialised, before a test runs, and CreateOperatorInstance looks a name up
 * and returns a shared pointer to the family base. The small classes at the top each make one
 * property visible: lifetime, a family base away from the start of the object, a throwing
 * constructor, and one name registered twice. The last two tests compare the whole map with a
 * written list in both directions, so adding or dropping an engine class means editing that list
 * too.
 */
#include "engine/operator_class_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ox_test_fixture.h"
#include "registry_test_classes.h"

namespace operator_class_registry_test {

using registry_test::TestFamilyBASE;

// Live objects of the class below: its constructor adds one and its destructor takes one away, so
// a test can see exactly when the object it made goes.
int g_plain_alive = 0;

class ModelTESTPLAIN : public TestFamilyBASE {
 public:
  ModelTESTPLAIN() { ++g_plain_alive; }
  ~ModelTESTPLAIN() override { --g_plain_alive; }
  int Kind() const override { return 1; }
};
REGISTER_OPERATOR_CLASS(TestFamilyBASE, ModelTESTPLAIN);

// A second base before the family base: the family pointer is not the
// object's address, so only a factory that converts through the family
// hands out a usable pointer.
struct Padding {
  // The virtual destructor and the words give this base a real size. With 8-byte pointers that is
  // 8 + 24 = 32 bytes, so in AlgTESTOFFSET the family part starts 32 bytes into the object.
  virtual ~Padding() = default;
  long long words[3] = {1, 2, 3};
};
class AlgTESTOFFSET : public Padding, public TestFamilyBASE {
 public:
  int Kind() const override { return 7; }
};
REGISTER_OPERATOR_CLASS(TestFamilyBASE, AlgTESTOFFSET);

class BizTESTTHROWS : public TestFamilyBASE {
 public:
  // The raw pointer is handed to a local unique_ptr before the throw. No destructor of this class
  // runs when its constructor throws, so without that owner the vector would leak and a leak
  // checker would blame the registry.
  BizTESTTHROWS() : payload_(new std::vector<int>(1000)) {
    std::unique_ptr<std::vector<int>> owned(payload_);
    throw std::runtime_error("refused");
  }
  int Kind() const override { return 2; }

 private:
  // Carries the pointer from the initialiser list into the constructor body. No object of this
  // class is ever completed, so nothing reads it later.
  std::vector<int>* payload_;
};
REGISTER_OPERATOR_CLASS(TestFamilyBASE, BizTESTTHROWS);

// Neither this class nor the next is registered under its own name. Both are reached through the
// shared name below, and their Kind values, 10 and 20, tell which one answered.
class MemTESTFIRST : public TestFamilyBASE {
 public:
  int Kind() const override { return 10; }
};
class MemTESTSECOND : public TestFamilyBASE {
 public:
  int Kind() const override { return 20; }
};
// Two registrations of one name: the second wins.
static const RegisterOperatorClass g_register_twice_first(
    "MemTESTTWICE", &NewOperatorObject<TestFamilyBASE, MemTESTFIRST>);
// Static objects of one source file are initialised in the order of their definitions, so this one
// registers after the one above. Swapping the two would make the lookup answer 10.
static const RegisterOperatorClass g_register_twice_second(
    "MemTESTTWICE", &NewOperatorObject<TestFamilyBASE, MemTESTSECOND>);

using OperatorClassRegistryTest = ox_test::OxLogTest;

TEST_F(OperatorClassRegistryTest, RegisteredNameMakesAnObjectHoldingTheEnginesResource) {
  auto resource = std::make_shared<SharedResource>(nullptr);
  {
    std::shared_ptr<TestFamilyBASE> object =
        CreateOperatorInstance<TestFamilyBASE>("ModelTESTPLAIN", resource);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Kind(), 1);
    EXPECT_EQ(object->shared_resource, resource);
    EXPECT_EQ(g_plain_alive, 1);
  }
  EXPECT_EQ(g_plain_alive, 0) << "destroyed through the family's virtual destructor";
  // Only the test's own reference is left: the object's copy went with it, and neither the factory
  // nor the registry kept another.
  EXPECT_EQ(resource.use_count(), 1);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(OperatorClassRegistryTest, FamilyPointerIsRightWhereTheFamilyIsNotTheFirstBase) {
  auto resource = std::make_shared<SharedResource>(nullptr);
  std::shared_ptr<TestFamilyBASE> object =
      CreateOperatorInstance<TestFamilyBASE>("AlgTESTOFFSET", resource);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Kind(), 7);
  // Reads a data member through the family pointer, so a pointer left at the start of Padding
  // would compare the wrong bytes.
  EXPECT_EQ(object->shared_resource, resource);
}

struct UnknownCase {
  const char* label;
  const char* name;
};

// The near misses differ from a registered name only in letter case or by a trailing blank. They
// pin the lookup to an exact match, with no folding and no trimming.
const UnknownCase kUnknownNames[] = {
    {"OtherCase", "modelTESTPLAIN"},
    {"UpperCase", "MODELTESTPLAIN"},
    {"Empty", ""},
    {"TrailingBlank", "ModelTESTPLAIN "},
};

TEST_F(OperatorClassRegistryTest, UnknownNamesGiveNullAfterTheWarning) {
  auto resource = std::make_shared<SharedResource>(nullptr);
  for (const UnknownCase& unknown : kUnknownNames) {
    SCOPED_TRACE(unknown.label);
    EXPECT_EQ(CreateOperatorInstance<TestFamilyBASE>(unknown.name, resource), nullptr);
    // TakeLines empties the log, so each pass sees its own lines only: exactly one warning,
    // carrying the name unchanged.
    EXPECT_EQ(
        TakeLines(),
        (std::vector<ox_test::LogLine>{
            {"Warning", std::string("can not find instance for name ") + unknown.name + "\n"}}));
  }
}

TEST_F(OperatorClassRegistryTest, SecondRegistrationOfANameWins) {
  auto object = CreateOperatorInstance<TestFamilyBASE>("MemTESTTWICE", nullptr);
  ASSERT_NE(object, nullptr);
  // 20 is the second class. 10 would mean that the first registration had been kept.
  EXPECT_EQ(object->Kind(), 20);
}

TEST_F(OperatorClassRegistryTest, ThrowingConstructorPassesTheExceptionOnAndKeepsTheResource) {
  auto resource = std::make_shared<SharedResource>(nullptr);
  EXPECT_THROW(CreateOperatorInstance<TestFamilyBASE>("BizTESTTHROWS", resource),
               std::runtime_error);
  // The exception left no reference behind: the count is back to the one the test holds.
  EXPECT_EQ(resource.use_count(), 1);
}

TEST_F(OperatorClassRegistryTest, ClassLinkedFromAnUnreferencedArchiveIsRegistered) {
  // registry_test_linked is a static library no symbol of which the tests
  // reference: only a whole-archive link keeps its registration.
  auto object = CreateOperatorInstance<TestFamilyBASE>("DataloaderTESTLINKED", nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Kind(), registry_test::kLinkedKind);
}

// The family classes of the engine: every name the library registers is
// one of these.
const std::set<std::string> kFamilyClassNames = {
    "ModelBATCH",
    "ModelKITE",
    "ModelLMNNX",
    "ModelMULTI",
    "ModelNONE",
    "ModelSINGLE",
    "ModelVLM",
    "AlgBLIPDECODER",
    "AlgBLIPENCODER",
    "AlgCLIP",
    "AlgCRNN",
    "AlgDB",
    "AlgFE",
    "AlgFLOWMEM",
    "AlgIP",
    "AlgKIE",
    "AlgLLM",
    "AlgLLMBGEM3",
    "AlgLLMTEXT",
    "AlgMTREXDECODER",
    "AlgMTREXPROMPTENCODER",
    "AlgNR",
    "AlgOBJLAYER",
    "AlgOC",
    "AlgOPTICALFLOW",
    "AlgOPTICALFLOWDEEP",
    "AlgOSSEM",
    "AlgOSXRAY",
    "AlgPATCHCORE",
    "AlgPNP",
    "AlgPOSE",
    "AlgQWEN2VL",
    "AlgREALESRGAN",
    "AlgREGRESSION",
    "AlgSUPERPOINT",
    "AlgVPFE",
    "AlgVPSA",
    "AlgYOLO",
    "AlgYOLOPOLY",
    "AlgYOLOSEG",
    "AlgYOLOWORLD",
    "Biz2RDODGAGE",
    "Biz2RDODSCALEMARK",
    "BizADDFEATINFO",
    "BizAISCFEFILTER",
    "BizBELTOPTICALFLOW",
    "BizBOXFILTER",
    "BizBOXMERGE",
    "BizBOXSHUNT",
    "BizBOXSPLIT",
    "BizBOXTOPN",
    "BizCHARFILTERGESEA",
    "BizCLASSCORRECTION",
    "BizCLASSFILTER",
    "BizCLIPGLFEATSPLIT",
    "BizFORMLOCATION",
    "BizFORMPOSITION",
    "BizGRID",
    "BizIMGAUG",
    "BizL2NORM",
    "BizLLMENTIREOBJ",
    "BizLLMENTIREWENSOUTU",
    "BizLLMTRANSLATE",
    "BizMASKTYPEMAP",
    "BizMT4ATTRSTRING",
    "BizMTANGLECOMPLETE",
    "BizMTATTRSINT32",
    "BizMTATTRSTRING",
    "BizMTSTRCOMPLETE",
    "BizMULTILABELTYPEMAP",
    "BizOBJLAYER",
    "BizOSDBOX",
    "BizPASSANALYSIS",
    "BizREGIONMASKFILTER",
    "BizROIADJUSTCENTER",
    "BizROICROP",
    "BizROIEXPAND",
    "BizROIEXPANDRATE",
    "BizROIEXPANDSQUAREIN",
    "BizROIEXPANDSQUAREOUT",
    "BizROIFILTER",
    "BizROIFILTERGAGE",
    "BizROISORT",
    "BizROISPLIT",
    "BizRULETOROI",
    "BizSALMONCOUNT",
    "BizSCENEFILTER",
    "BizSERVICETYPE",
    "BizSIGNALAMPFILTER",
    "BizSIGNALCENTRALIZE",
    "BizSIGNALPREPROCESS",
    "BizSKIPFRAME",
    "BizTABLEANALYSIS",
    "BizTEXTCONCAT",
    "BizTEXTENCODE",
    "BizTEXTSHUNT",
    "BizTEXTSPLITCONCAT",
    "BizTEXTTABLEPROCESS",
    "BizTEXTTOKENIZER",
    "BizTYPEFILTER",
    "BizTYPEMAP",
    "BizTYPEMAPAISC",
    "BizTYPEMAPATTRSINT",
    "BizTYPEMAPATTRSTRING",
    "BizUNETCOORD",
    "BizUNICODE2STRING",
    "BizVISUALPROMPTCOLLECT",
    "BizWATERMODELRECHECK",
    "BizWORDSSENSITY",
    "BizXRAYLIQUIDMAP",
    "BizXRAYLIQUIDOC",
    "BizXRAYMASKREPAIR",
    "BizXRAYTHRESHSWITCH",
    "BizXRAYYOLOSEGLIQUID",
    "BizZSPARSE",
    "DataloaderCOMMON",
    "DataloaderFEATINPUT",
    "DataloaderIR",
    "DataloaderLIQUIDOC",
    "DataloaderLLM",
    "DataloaderMEDICAL",
    "DataloaderMERGE",
    "DataloaderOBJFEATINPUT",
    "DataloaderRAWDATA",
    "DataloaderTBA",
    "DataloaderTEXT",
    "DataloaderVIDEO",
    "DataloaderVISUALPROMPT",
    "DataloaderVLMTEXT",
    "DataloaderXRAY",
    "DataloaderXRAYINPUT",
    "DataloaderXRAYOS",
    "MemAK",
    "MemHSI",
    "MemIG",
    "MemIGOBJLAYER",
    "MemIGSR",
    "MemLLM",
    "MemOC",
    "MemOCATTRSINT",
    "MemOCATTRSTRING",
    "MemOCMULTIATTR",
    "MemOCSC",
    "MemOCSCTEXT",
    "MemOD",
    "MemODATTRSINT",
    "MemODATTRSTRING",
    "MemOPTICALFLOW",
    "MemOPTICALFLOWDEEP",
    "MemOS",
    "MemOSDIALREC",
    "MemOSTOOC",
    "MemOSXRAYFUSION",
    "MemREID",
    "MemSALMON",
    "MemTEXT",
    "MemTU",
    "MemVPFE",
    "MemVPSA",
    "MemXRAYLIQUID",
    "MemYOLOSEG",
};

// The type word of a class name: what follows its family prefix.
std::string TypeWord(const std::string& name) {
  // No prefix in this list begins another one, so their order does not matter. For example
  // DataloaderTESTLINKED gives TESTLINKED, and AlgLLMTEXT gives LLMTEXT.
  for (const char* prefix : {"Model", "Alg", "Biz", "Dataloader", "Mem"}) {
    const std::string family(prefix);
    // For a name shorter than the prefix, compare uses what there is and reports a difference, so
    // short names need no check of their own.
    if (name.compare(0, family.size(), family) == 0) return name.substr(family.size());
  }
  return name;
}

TEST(OperatorClassMapTest, EveryRegisteredNameIsAFamilyClassOrATestClass) {
  // A set drops a repeated line silently. The fixed size shows such a slip, and it has to change
  // whenever a class is added to or taken from the list.
  ASSERT_EQ(kFamilyClassNames.size(), 161u);
  int test_classes = 0;
  for (const auto& entry : OperatorClassMap()) {
    // All four letters must match, so BizTEXTCONCAT, whose type word starts with TEXT, still has
    // to be in the list.
    if (TypeWord(entry.first).compare(0, 4, "TEST") == 0) {
      ++test_classes;
      continue;
    }
    EXPECT_EQ(kFamilyClassNames.count(entry.first), 1u) << entry.first;
  }
  // Five names come from this test and its library: ModelTESTPLAIN, AlgTESTOFFSET, BizTESTTHROWS,
  // MemTESTTWICE, which counts once, and DataloaderTESTLINKED. It is a lower bound because other
  // tests in the same program may register more.
  EXPECT_GE(test_classes, 5) << "the test classes registered at load";
}

// The other way: a dropped registration of any listed class fails here.
TEST(OperatorClassMapTest, EveryFamilyClassIsRegistered) {
  for (const std::string& name : kFamilyClassNames) {
    const auto found = OperatorClassMap().find(name);
    // An assertion, not an expectation, because the next line reads through the iterator and must
    // not do so at the end of the map.
    ASSERT_NE(found, OperatorClassMap().end()) << name;
    EXPECT_NE(found->second, nullptr) << name;
  }
}

}  // namespace operator_class_registry_test
