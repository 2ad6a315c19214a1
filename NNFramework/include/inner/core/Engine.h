// One runnable instance of a model graph: its own copy of the context, a
// workspace and a serial network. Driven through the QVOP_NNX_Engine_*
// interface by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "core/Context.h"
#include "core/Graph.h"
#include "core/SerialNet.h"
#include "core/Workspace.h"

namespace QVOP {
namespace NNX {

constexpr uint32_t kEngineMagic = 0xBBAA1122u;
constexpr uint32_t kEngineDestroyedMagic = 0x4455EEDDu;

// Result kinds of QVOP_NNX_Engine_GetResult.
enum ResultKind {
  kResultPlain = 0,
  kResultYolo = 1,
  kResultTopN = 2,
  kResultTransform = 3,
  kResultYoloPoly = 4,
  kResultFusionHead = 5,
};

struct EngineImpl {
  int create(IGraph* graph, Context* ctx);
  int destroy();

  IGraph* graph = nullptr;
  Context* context = nullptr;
  CSerialNet* m_pNet = nullptr;
  CWorkspace* m_pWs = nullptr;
  int32_t batch_size = 0;
};

class Engine {
 public:
  Engine() = default;
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool isValid() const { return m_magic == kEngineMagic; }
  int create(IGraph* graph, Context* ctx);
  int destroy();
  int run();
  int control(const char* node_name, uint32_t cmd, void* param);
  int set_input(const char* blob_name, qvop_image_t* images, int num);
  int get_input(const char* blob_name, qvop_matrix_t* input);
  int get_output(const char* name, int* type, qvop_matrix_t* pResult);
  int batch_size() const { return m_impl != nullptr ? m_impl->batch_size : -1; }
  EngineImpl* impl() const { return m_impl; }

 private:
  void switch_chip();

  uint32_t m_magic = kEngineMagic;
  [[maybe_unused]] uint32_t m_unused = 0;  // keeps the pointer in the second word
  EngineImpl* m_impl = nullptr;
};

}  // namespace NNX
}  // namespace QVOP
