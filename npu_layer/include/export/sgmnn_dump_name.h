// Names read from model data (blob names, network node names) as one part of
// a dump file name. Shared by every layer that writes dumps.
#pragma once

#include <string>

// Letters, digits, '_', '-' and single dots are kept; anything else ('/', a
// dot right after a dot, control characters) becomes '_', so a file named
// with it stays in the dump folder.
std::string sgmnn_dump_name_part(const char* name);
