#include <dlfcn.h>
#include <gtest/gtest.h>

namespace vds_e2e_exports {
namespace {

// The host library shows the six functions and hides the framework's and
// the solution's.
TEST(VdsTextE2eExportTest, TheSharedLibraryShowsOnlyTheSixFunctions) {
  // Kept loaded: its load-time registrations live as long as the process.
  void* library = dlopen(QVIVS_VDS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"QVIVS_VDS_Init", "QVIVS_VDS_UnInit", "QVIVS_VDS_SetCfgFile",
                           "QVIVS_VDS_GetVersion", "QVIVS_VDS_GetCap", "QVIVS_VDS_CreateHandle"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  for (const char* name : {"GetSolutionModules", "QVAI_Create", "QVAI_Init",
                           "_ZN12text_adapter18GetSolutionModulesEv"}) {
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
  }
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
}  // namespace vds_e2e_exports
