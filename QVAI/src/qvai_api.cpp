#include "qvai.h"
#include "qvai_solution_modules.h"

namespace qvai {

void RegisterSolutionModules(SolutionModulesFn) {}

}  // namespace qvai

extern "C" {

int QVAI_Create(qvai_interface_tag**, const qvai_create_tag*) { return -1; }

int QVAI_Destroy(qvai_interface_tag*) { return -1; }

int QVAI_Control(qvai_interface_tag*, int, void*) { return -1; }
}
