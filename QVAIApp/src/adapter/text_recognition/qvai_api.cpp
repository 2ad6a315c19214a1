/*
 * Keeps one atomic pointer to the function table in use, at first the linked framework's; the
 * release store pairs with the acquire load, so readers see a filled table.
 */
#include "qvai_api.h"

#include <atomic>

namespace text_adapter {

namespace {

const QvaiApi kLinkedQvaiApi = {&QVAI_Init,    &QVAI_DeInit,  &QVAI_Create,
                                &QVAI_Destroy, &QVAI_Control, &qvai::RegisterSolutionModules};

std::atomic<const QvaiApi*> current_qvai_api{&kLinkedQvaiApi};

}  // namespace

const QvaiApi& Qvai() { return *current_qvai_api.load(std::memory_order_acquire); }

void SetQvaiApi(const QvaiApi* api) {
  current_qvai_api.store(api != nullptr ? api : &kLinkedQvaiApi, std::memory_order_release);
}

}  // namespace text_adapter
