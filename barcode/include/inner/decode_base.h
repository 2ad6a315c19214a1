// The base of the barcode decoders and the registry that makes them by
// class name. The operator module knows a decoder only through this base.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "calculator/operator_callback.h"
#include "records/qvpipe_create_blocks.h"

namespace barcode {

// A decoder of one operator. The module calls ParseConfig and Init once, in
// that order, right after construction, then AllocOutputMem once per pooled
// record; FreeOutputMem once per record before the decoder is deleted. All
// calls come from the thread that drives the operator.
class DecodeBase {
 public:
  // Prints "DecodeBase Constrator." on standard output, whatever the log level.
  DecodeBase();
  DecodeBase(const DecodeBase&) = delete;
  DecodeBase& operator=(const DecodeBase&) = delete;

  // The whole configuration text. 0 or a negative code; the module goes on,
  // so a failing decoder keeps its defaults, except after
  // kConfigCannotDecode: a configuration no frame could be decoded with
  // fails the creation.
  static constexpr int32_t kConfigCannotDecode = -2;
  virtual int32_t ParseConfig(const std::string& config);
  // The operator's creation block. 0 or a negative code; not checked either.
  virtual int32_t Init(const qvpipe_create_oc_tag* param);
  // A new output record; the module keeps it for the operator's life.
  virtual void* AllocOutputMem() = 0;
  // Frees a record made by AllocOutputMem; 0.
  virtual int32_t FreeOutputMem(void* record) = 0;
  // Decodes one frame: its input map and its output map, in which every
  // output name already holds the frame's pooled record. 0 or a negative
  // code; the module goes on with the next frame either way.
  virtual int32_t Process(qvpipe::OperatorDataMap& inputs, qvpipe::OperatorDataMap& outputs);
  // A command the module does not answer itself; the result goes back to
  // the caller.
  virtual int32_t Control(int32_t cmd, void* param);
  virtual ~DecodeBase();
};

// Allocates a decoder and runs its constructor; null when it cannot.
using DecodeFactory = DecodeBase* (*)();

// The registry, ordered by class name, made on first use. Filled during
// static initialisation and only read afterwards (tests add their own
// classes from the test thread).
std::map<std::string, DecodeFactory>& DecodeClassMap();

// Enters `factory` under `name`, replacing the factory of a present name.
// Returns true, so a static initialiser can keep the result.
bool RegisterDecodeClass(const std::string& name, DecodeFactory factory);

}  // namespace barcode
