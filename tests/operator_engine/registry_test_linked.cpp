// A registration that only a whole-archive link keeps: nothing references
// this object file.
#include "engine/operator_class_registry.h"
#include "registry_test_classes.h"

namespace registry_test {

class DataloaderTESTLINKED : public TestFamilyBASE {
 public:
  int Kind() const override { return kLinkedKind; }
};
REGISTER_OPERATOR_CLASS(TestFamilyBASE, DataloaderTESTLINKED);

}  // namespace registry_test
