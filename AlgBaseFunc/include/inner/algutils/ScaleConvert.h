// Name checks of the scale-and-convert kernels: the resize and colour
// conversion modes a caller may name.
#pragma once

namespace algutils {

// 0 for NULL or one of "default", "bilinear", "nearest", "bicubic", "area";
// otherwise logs "resize not support %s,only support:" (error level), prints
// the accepted names on stdout and returns -1. Any thread.
int CheckScaleMode(const char* scale_mode);

// The same over "default", "from_jpeg", "to_jpeg" ("cvt not support %s,only
// support:").
int CheckCscMode(const char* csc_mode);

}  // namespace algutils
