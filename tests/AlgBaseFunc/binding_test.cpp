// Binding of the operations on a handle: the platform gets its dispatch,
// each unit the kernel of its type from the kernel table, on the first call
// of an operation and only then.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algutils/algutils_dispatch.h"
#include "algutils_handle_fixture.h"
#include "recording_kernels.h"

namespace algutils_test {
namespace {

using algutils::DispatchKind;
using algutils::Info;
using algutils::KernelsOf;

// Operations whose NEON unit, or SoC unit, has a kernel of its own.
const std::set<std::string> kNeonKernelOps = {"OpticalFlowPyrLK", "DilateErode",
                                              "Arithmetic",       "img_thresh_base",
                                              "MedianBlur",       "CCL",
                                              "ImageFlip",        "BilinearResize",
                                              "MatrixResize",     "DataTypeConvert",
                                              "MatrixMultiply",   "WarpAffine",
                                              "CnnPreProcess",    "Approximate_SoftMax",
                                              "RoiAlign",         "InterPolate",
                                              "Transpose",        "ArgMax",
                                              "PlateGrayEdge",    "CRC32"};
const std::set<std::string> kSocKernelOps = {"BilinearResize", "CnnPreProcess"};

class BindingTest : public RecordingHandleTest {
 protected:
  void SetUp() override {
    RecordingHandleTest::SetUp();
    algutils::ForgetPlaceholderReports();
  }
  // Units SGM_DIVP, ARM, C.
  AlgUtilsPlatform* CreateSoc() {
    soc_config_ = MakeConfig({1, 0, 0, 0, 0});
    return Create(Param(&soc_config_));
  }
  qvop_nnx_platform_config_t soc_config_{};
};

// Expected binding of one unit for `op`, from the table's columns.
template <Op op>
void ExpectUnitBindings(const AlgUtilsPlatform& platform) {
  const auto& kernels = KernelsOf<op>();
  const std::string name = Info(op).name;
  for (const auto& unit : platform.units()) {
    auto bound = unit->binding<op>();
    switch (unit->type()) {
      case algutils::kUnitTypePlain:
        EXPECT_EQ(bound, kernels.plain) << name << " on " << unit->name();
        break;
      case algutils::kUnitTypeNeon:
        EXPECT_EQ(bound, kNeonKernelOps.count(name) ? kernels.neon : kernels.plain)
            << name << " on " << unit->name();
        break;
      case algutils::kUnitTypeSoc:
        EXPECT_EQ(bound, kSocKernelOps.count(name) ? kernels.soc : kernels.plain)
            << name << " on " << unit->name();
        break;
    }
    EXPECT_NE(bound, nullptr);
  }
}

template <Op op>
void ExpectBoundToDispatch(const AlgUtilsPlatform& platform) {
  EXPECT_EQ(platform.binding<op>(), &algutils::Dispatcher<op>::Run) << Info(op).name;
}

struct BindCheck {
  Op op;
  void (*units)(const AlgUtilsPlatform&);
  void (*platform)(const AlgUtilsPlatform&);
};
const std::vector<BindCheck>& BindChecks() {
  static const std::vector<BindCheck> checks = {
#define BIND_CHECK_(name, id, tmpl, words, params, args) \
  {Op::name, &ExpectUnitBindings<Op::name>, &ExpectBoundToDispatch<Op::name>},
      ALGUTILS_OPERATIONS(BIND_CHECK_)
#undef BIND_CHECK_
  };
  return checks;
}

TEST_F(BindingTest, KernelTableHoldsOwnKernelsExactlyWhereTheUnitsAreOptimized) {
  // The NEON and SoC columns are filled exactly for the operations whose
  // unit class is optimized for the operation id: the try-all fallback
  // relies on the flag to skip units that would only rerun the plain kernel.
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(UnitNames(*platform), (std::vector<std::string>{"SGM_DIVP", "ARM", "C"}));
  const AlgUtilsACCUnit& soc = *platform->units()[0];
  const AlgUtilsACCUnit& neon = *platform->units()[1];
  const auto& table = algutils::Kernels();
  struct Columns {
    bool plain, neon, soc;
  };
  std::vector<Columns> columns = {
#define COLUMNS_(name, id, tmpl, words, params, args) \
  {table.name.plain != nullptr, table.name.neon != nullptr, table.name.soc != nullptr},
      ALGUTILS_OPERATIONS(COLUMNS_)
#undef COLUMNS_
  };
  int neon_count = 0;
  int soc_count = 0;
  for (int i = 0; i < algutils::kBindingCount; ++i) {
    const auto& info = algutils::kOperations[i];
    SCOPED_TRACE(info.name);
    EXPECT_TRUE(columns[i].plain);
    EXPECT_EQ(columns[i].neon, kNeonKernelOps.count(info.name) == 1);
    EXPECT_EQ(columns[i].soc, kSocKernelOps.count(info.name) == 1);
    EXPECT_EQ(columns[i].neon, neon.is_optimized(info.id));
    EXPECT_EQ(columns[i].soc, soc.is_optimized(info.id));
    neon_count += columns[i].neon;
    soc_count += columns[i].soc;
  }
  EXPECT_EQ(neon_count, 20);
  EXPECT_EQ(soc_count, 2);
}

TEST_F(BindingTest, FirstCallBindsPlatformAndEveryUnitFromTheTable) {
  AllRecordingKernels fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  for (const BindCheck& check : BindChecks()) {
    SCOPED_TRACE(Info(check.op).name);
    EXPECT_FALSE(platform->is_bound(check.op));
    for (const auto& unit : platform->units()) EXPECT_FALSE(unit->is_bound(check.op));
    const auto& call = AllOperations()[static_cast<int>(check.op)];
    EXPECT_EQ(call.call(*platform), 0);
    check.platform(*platform);
    check.units(*platform);
  }
}

TEST_F(BindingTest, OpticalFlowRunsTheNeonKernelOnArmAndThePlainKernelElsewhere) {
  RecordingKernels<Op::OpticalFlowPyrLK> fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  Recorder::Get().SetResult("ARM", -1);
  Recorder::Get().SetResult("C", -1);
  EXPECT_EQ(CallEntry<Op::OpticalFlowPyrLK>(*platform), -1);
  // The SoC unit is not optimized for it, so only ARM and C are tried.
  auto attempts = Recorder::Get().Attempts();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].unit, "ARM");
  EXPECT_EQ(attempts[0].column, KernelColumn::kNeon);
  EXPECT_EQ(attempts[1].unit, "C");
  EXPECT_EQ(attempts[1].column, KernelColumn::kPlain);
  const auto& soc = *platform->units()[0];
  EXPECT_EQ(soc.binding<Op::OpticalFlowPyrLK>(), KernelsOf<Op::OpticalFlowPyrLK>().plain);
}

TEST_F(BindingTest, WeightedSumGivesEveryUnitThePlainKernel) {
  RecordingKernels<Op::WeightedSum> fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(CallEntry<Op::WeightedSum>(*platform), 0);
  for (const auto& unit : platform->units())
    EXPECT_EQ(unit->binding<Op::WeightedSum>(), KernelsOf<Op::WeightedSum>().plain) << unit->name();
}

TEST_F(BindingTest, SocUnitGetsItsOwnKernelOnlyForResizeAndPreprocessing) {
  AllRecordingKernels fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  const AlgUtilsACCUnit& soc = *platform->units()[0];
  EXPECT_EQ(CallEntry<Op::BilinearResize>(*platform), 0);
  EXPECT_EQ(CallEntry<Op::CnnPreProcess>(*platform), 0);
  EXPECT_EQ(CallEntry<Op::MatrixResize>(*platform), 0);
  EXPECT_EQ(soc.binding<Op::BilinearResize>(), KernelsOf<Op::BilinearResize>().soc);
  EXPECT_EQ(soc.binding<Op::CnnPreProcess>(), KernelsOf<Op::CnnPreProcess>().soc);
  EXPECT_EQ(soc.binding<Op::MatrixResize>(), KernelsOf<Op::MatrixResize>().plain);
}

TEST_F(BindingTest, BindingOneOperationLeavesTheOthersUnbound) {
  AllRecordingKernels fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(CallEntry<Op::Transpose>(*platform), 0);
  for (int i = 0; i < algutils::kBindingCount; ++i) {
    const Op op = static_cast<Op>(i);
    const bool expect_bound = op == Op::Transpose;
    EXPECT_EQ(platform->is_bound(op), expect_bound) << Info(op).name;
    for (const auto& unit : platform->units())
      EXPECT_EQ(unit->is_bound(op), expect_bound) << Info(op).name << " on " << unit->name();
  }
}

int32_t AnswerTwo(IAlgUtils& /*self*/, void* const*, uint32_t, void**) { return 2; }

TEST_F(BindingTest, SecondCallKeepsWhatTheFirstBound) {
  auto first = std::make_unique<RecordingKernels<Op::ImageCopy>>();
  soc_config_ = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&soc_config_));
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(CallEntry<Op::ImageCopy>(*platform), 0);
  first.reset();
  // The table now holds a kernel answering 2 (a try-all failure); the
  // bound handle keeps the recording kernel, a new handle binds the new one.
  algutils::ScopedKernel<Op::ImageCopy> other(KernelColumn::kPlain, &AnswerTwo);
  EXPECT_EQ(CallEntry<Op::ImageCopy>(*platform), 0);
  EXPECT_EQ(Recorder::Get().Units(), (std::vector<std::string>{"C", "C"}));
  AlgUtilsPlatform* fresh = Create(Param(&soc_config_));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CallEntry<Op::ImageCopy>(*fresh), -1);
  EXPECT_EQ(fresh->units()[0]->binding<Op::ImageCopy>(), &AnswerTwo);
  EXPECT_EQ(Recorder::Get().Units().size(), 2u);
}

// A platform whose kind is neither "SGM" nor "NONE".
class OddKindPlatform : public AlgUtilsPlatform_NONE {
 public:
  explicit OddKindPlatform(const qvivs_alg_utils_create_param_tag& param) {
    init(param, {algutils::kUnitTypePlain}, {});
    set_kind_name("DSP");
  }
};

TEST_F(BindingTest, UnknownPlatformKindFailsEveryCallWithIncorrectFunctionPointer) {
  AllRecordingKernels fakes;
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  OddKindPlatform platform(Param(&config));
  for (const auto& operation : AllOperations()) {
    SCOPED_TRACE(Info(operation.op).name);
    for (int round = 0; round < 2; ++round) {
      ClearLog();
      EXPECT_EQ(operation.call(platform), -1);
      auto lines = Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, "Error");
      EXPECT_EQ(lines[0].function, Info(operation.op).name);
      EXPECT_EQ(lines[0].message, "Incorrect function pointer\n");
    }
  }
  EXPECT_TRUE(Recorder::Get().Attempts().empty());
}

TEST_F(BindingTest, IncorrectFunctionPointerIsSilentBelowErrorLevelButStillFails) {
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  OddKindPlatform platform(Param(&config));
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  EXPECT_EQ(CallEntry<Op::ArgMax>(platform), -1);
  EXPECT_TRUE(Lines().empty());
}

// Placeholders in every column of `op` that has an entry, whatever kernels
// have landed meanwhile.
template <Op op>
class PlaceholderKernels : public ScopedKernelColumns<op> {
 public:
  PlaceholderKernels()
      : ScopedKernelColumns<op>(algutils::NotYetImplemented<op>(),
                                algutils::NotYetImplemented<op>(),
                                algutils::NotYetImplemented<op>()) {}
};

TEST_F(BindingTest, PlaceholderKernelsLogNotYetImplementedAndFail) {
  // Try-all adds its own failure line; single-unit passes the -1.
  PlaceholderKernels<Op::Viterbi> viterbi;
  PlaceholderKernels<Op::TopN> top_n;
  soc_config_ = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&soc_config_));
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(CallEntry<Op::Viterbi>(*platform), -1);
  EXPECT_EQ(CallEntry<Op::TopN>(*platform), -1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].function, "Viterbi");
  EXPECT_EQ(lines[0].message, "not yet implemented on unit C\n");
  EXPECT_EQ(lines[1].function, "Viterbi");
  EXPECT_EQ(lines[1].message, "TRYALL_ACCUnit_CALL failed.\n");
  EXPECT_EQ(lines[2].function, "TopN");
  EXPECT_EQ(lines[2].message, "not yet implemented on unit C\n");
}

TEST_F(BindingTest, APlaceholderIsReportedOncePerOperationNotOnEveryCall) {
  PlaceholderKernels<Op::CCL> ccl;
  PlaceholderKernels<Op::Viterbi> viterbi;
  AlgUtilsPlatform* first = CreateSoc();
  AlgUtilsPlatform* second = CreateSoc();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (AlgUtilsPlatform* platform : {first, second}) {
    for (int call = 0; call < 3; ++call) {
      EXPECT_EQ(CallEntry<Op::CCL>(*platform), -1);
      EXPECT_EQ(CallEntry<Op::Viterbi>(*platform), -1);
    }
  }
  std::vector<std::string> reports;
  int try_all_failures = 0;
  for (const auto& line : Lines()) {
    EXPECT_EQ(line.level, "Error");
    if (line.message == "TRYALL_ACCUnit_CALL failed.\n")
      ++try_all_failures;
    else
      reports.push_back(line.function + ": " + line.message);
  }
  // CCL is single-unit and picks ARM, the first unit flagged for it.
  EXPECT_EQ(reports, (std::vector<std::string>{"CCL: not yet implemented on unit ARM\n",
                                               "Viterbi: not yet implemented on unit C\n"}));
  EXPECT_EQ(try_all_failures, 6);
}

// Expected answering unit on [SGM_DIVP, ARM, C] with the default preferred
// lists: BilinearResize prefers the SoC unit and DataTypeConvert the plain
// one; otherwise the first unit flagged for the operation, else C.
std::string FirstEligibleUnit(const std::string& op) {
  if (op == "DataTypeConvert") return "C";
  if (kSocKernelOps.count(op) != 0) return "SGM_DIVP";
  if (kNeonKernelOps.count(op) != 0) return "ARM";
  return "C";
}

}  // namespace

// A recording plain kernel and placeholders in the NEON and SoC columns.
// Outside the anonymous namespace: a header's template holds it as a field.
template <Op op>
class PlainKernelOnly {
 public:
  PlainKernelOnly() {
    if (algutils::KernelsOf<op>().neon != nullptr)
      neon_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kNeon,
                                                           algutils::NotYetImplemented<op>());
    if (algutils::KernelsOf<op>().soc != nullptr)
      soc_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kSoc,
                                                          algutils::NotYetImplemented<op>());
  }

 private:
  algutils::ScopedKernel<op> plain_{KernelColumn::kPlain,
                                    &Recording<op, KernelColumn::kPlain>::Run};
  std::unique_ptr<algutils::ScopedKernel<op>> neon_;
  std::unique_ptr<algutils::ScopedKernel<op>> soc_;
};

namespace {

TEST_F(BindingTest, FlaggedUnitsWithoutAKernelOfTheirOwnRunThePlainKernel) {
  // Only the plain kernels exist: a unit flagged for the operation must run
  // that kernel, not a placeholder that fails (single-unit) or that pushes
  // the call down to the plain unit with an error line (try-all).
  EveryOperation<PlainKernelOnly> plain_only;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  for (const auto& operation : AllOperations()) {
    const std::string name = Info(operation.op).name;
    SCOPED_TRACE(name);
    Recorder::Get().Reset();
    ClearLog();
    EXPECT_EQ(operation.call(*platform), 0);
    auto attempts = Recorder::Get().Attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].unit, FirstEligibleUnit(name));
    EXPECT_EQ(attempts[0].column, KernelColumn::kPlain);
    EXPECT_TRUE(Lines().empty());
  }
}

TEST_F(BindingTest, OwnNeonKernelStillWinsOverThePlainOne) {
  RecordingKernels<Op::MedianBlur> fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(CallEntry<Op::MedianBlur>(*platform), 0);
  auto attempts = Recorder::Get().Attempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].unit, "ARM");
  EXPECT_EQ(attempts[0].column, KernelColumn::kNeon);
}

TEST_F(BindingTest, ProposalBindsAheadThroughTheSameGuard) {
  RecordingKernels<Op::Proposal> fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  platform->bind(Op::Proposal);
  EXPECT_TRUE(platform->is_bound(Op::Proposal));
  for (const auto& unit : platform->units())
    EXPECT_EQ(unit->binding<Op::Proposal>(), KernelsOf<Op::Proposal>().plain);
  EXPECT_FALSE(platform->is_bound(Op::TopN));
  // Processing reaches the units without the entry: plain unit only.
  EXPECT_EQ(algutils::Dispatch<Op::Proposal>(*platform, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(Recorder::Get().Units(), (std::vector<std::string>{"C"}));
}

TEST_F(BindingTest, ConcurrentFirstCallsBindOnceAndAllSucceed) {
  // A handle is meant for one thread at a time, but a first call racing
  // another must not see a half-bound operation. Statistics are off, so the
  // calls share no written state but the bindings.
  RecordingKernels<Op::CnnPreProcess> fakes;
  AlgUtilsPlatform* platform = CreateSoc();
  ASSERT_NE(platform, nullptr);
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kCalls; ++i)
        if (CallEntry<Op::CnnPreProcess>(*platform) != 0) failures.fetch_add(1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each call answered on the SoC unit, first in the list and optimized.
  auto units = Recorder::Get().Units();
  EXPECT_EQ(units.size(), static_cast<size_t>(kThreads * kCalls));
  for (const auto& unit : units) EXPECT_EQ(unit, "SGM_DIVP");
}

}  // namespace
}  // namespace algutils_test
