#include "vds_version.h"

// Both texts are made by the build from the project's version.
#if !defined(QV_LIB_VERSION_TEXT) || !defined(QV_TEXTOP_VERSION_TEXT)
#error "the build defines the version texts"
#endif

namespace text_adapter {

const char* GetLibVersionText() {
  static const char kText[] = QV_LIB_VERSION_TEXT;
  return kText;
}

const char* GetTextOpVersionText() {
  static const char kText[] = QV_TEXTOP_VERSION_TEXT;
  return kText;
}

}  // namespace text_adapter
