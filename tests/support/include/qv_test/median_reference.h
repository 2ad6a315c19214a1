// The median filter's sorting oracle, out of line at the library's
// optimisation: the exhaustive and repeated-call tests run it on every
// element of every window size.
#pragma once

#include <vector>

namespace qv_test {

// The median of each k x k window (k odd) over a rows x cols image held
// row-major in `values`, rows and columns outside the image read from the
// nearest edge.
std::vector<double> ReplicatedMedian(const std::vector<double>& values, int rows, int cols, int k);

}  // namespace qv_test
