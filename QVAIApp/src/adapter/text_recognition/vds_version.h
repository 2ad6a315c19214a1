// The library's two constant version texts.
#pragma once

namespace text_adapter {

// "name-code_Vx.y.yyyymmdd.n"; the same pointer on every call.
const char* GetLibVersionText();
// "[div357][code][yyyymmdd_nnn]"; the same pointer on every call.
const char* GetTextOpVersionText();

}  // namespace text_adapter
