// Where the console sink of the utility log writes.
#pragma once

#include <cstdio>

namespace qvivs_sdk {
// The console sink writes to this stream; null restores standard output.
// Tests point it at a memory stream to read the colour sequences back.
void SetLogConsoleStream(FILE* stream);
}  // namespace qvivs_sdk
