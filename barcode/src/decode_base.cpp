/*
 * Supplies a decoder base whose steps do nothing and return 0, and a registry of factories by
 * class name.
 */
#include "decode_base.h"

#include <cstdio>

namespace barcode {

DecodeBase::DecodeBase() { std::puts("DecodeBase Constrator."); }

DecodeBase::~DecodeBase() = default;

int32_t DecodeBase::ParseConfig(const std::string& /*config*/) { return 0; }

int32_t DecodeBase::Init(const qvpipe_create_oc_tag* /*param*/) { return 0; }

int32_t DecodeBase::Process(qvpipe::OperatorDataMap& /*inputs*/,
                            qvpipe::OperatorDataMap& /*outputs*/) {
  return 0;
}

int32_t DecodeBase::Control(int32_t /*cmd*/, void* /*param*/) { return 0; }

std::map<std::string, DecodeFactory>& DecodeClassMap() {
  // Built on the first call, so registrations made during static initialization of other files
  // find it ready.
  static std::map<std::string, DecodeFactory> classes;
  return classes;
}

bool RegisterDecodeClass(const std::string& name, DecodeFactory factory) {
  // A name registered twice keeps the later factory.
  DecodeClassMap()[name] = factory;
  return true;
}

}  // namespace barcode
