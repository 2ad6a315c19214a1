#include "vds_version.h"

namespace text_adapter {

const char* GetLibVersionText() {
  static const char kText[] = "qvivs_vds-TXR0100_V1.0.20261213.1";
  return kText;
}

const char* GetTextOpVersionText() {
  static const char kText[] = "[div357][TXROP_V1.0.0][20261213_001]";
  return kText;
}

}  // namespace text_adapter
