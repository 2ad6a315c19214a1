/*
 * Registers TestBusinessOp twice under kTestBusinessOpName, once as a factory and once with its
 * static information, through namespace-scope constants whose initialisers run at load, so a graph
 * can name it without further setup.
 */
#include "test_business_op.h"

#include <memory>

#include "sdk/qvpipe_version.h"

namespace qvai_test {
namespace {

const qvpipe_depend_entry_tag kTestDependencies[] = {{kOperatorIoHeaderId, kOperatorIoVersion}};

const auto kFactoryRegistration =
    qvai::BusinessOpRegistry::Get() -> Register(kTestBusinessOpName, [] {
      return std::unique_ptr<qvai::BusinessBase>(new TestBusinessOp);
    });
const auto kStaticInfoRegistration = qvai::BusinessStaticInfoRegistry::Get() -> Register(
                                         kTestBusinessOpName, &FillTestBusinessStaticInfo);

}  // namespace

int FillTestBusinessStaticInfo(qvai::BusinessStaticInfo* info) {
  info->business_version = qvai::kBusinessVersionMajor << 24 | qvai::kBusinessVersionMinor << 16;
  info->qvpipe_version = qvpipe::kQvpipeVersionMajor << 24;
  info->depend_version.header_id = 8;
  info->depend_version.version = info->business_version;
  // The array has static storage, so the pointer stays good after the return.
  info->depend_version.entries = kTestDependencies;
  info->depend_version.entry_count = 1;
  return 0;
}

}  // namespace qvai_test
