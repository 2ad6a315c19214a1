// Debug writers of the serial network: blob dumps (matrices and images as
// text or binary files) and the profile report. Each call opens, writes and
// closes its file on the caller's thread; failures are logged and never stop
// the network. The directory must exist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node_mem_info.h"
#include "qvop_matrix.h"

namespace QVOP {
namespace NNX {

// Dump formats (QVNNX_NODE_DUMP_FORMAT).
enum DumpFormat {
  kDumpText = 0,
  kDumpTextStride = 1,
  kDumpRawBinary = 2,
  kDumpDenseBinary = 3,
  kDumpTextColumn = 4,
  kDumpDenseBinaryAndText = 5,
};

// "<dir>/[<prefix>.]Input_<index>.<blob>" (direction 0) or "Output_" (other),
// the blob name reduced to a safe character set (sgmnn_dump_name_part).
std::string make_dump_path(const std::string& dir, int index, const std::string& blob,
                           int direction, const std::string& prefix);

// Dumps a matrix or an image handle under its dump path; other handles are
// passed over.
void dump_data(const std::string& dir, int index, const std::string& blob, void* handle, int format,
               int direction, const std::string& prefix);

// An image: format 2 as the image's own binary dump, else every plane
// through dump_matrix under "<path>.<plane>".
void dump_image(const std::string& path, void* image, int format);

// A matrix of 1 to 5 dimensions under "<path>.<sizes>.<type>" plus the
// format's suffix.
void dump_matrix(const std::string& path, qvop_matrix_t matrix, int format);

// Every element of the full index space, densely, in index order. 0 or -1.
int dump_bin_nostride(const std::string& file_name, qvop_matrix_t matrix);

// Profile of one network: node names with their wall time (us), CPU time
// (ns) and memory records. Cover mode rewrites "<dir>/profile.<graph>.json";
// not-cover mode grows a JSON array there by one object per save, skipping
// the first save of a series (counted in *save_count). 0 or -1.
struct ProfileInput {
  const std::vector<std::string>* node_names;
  const std::vector<uint64_t>* wall_us;
  const std::vector<uint64_t>* cpu_ns;
  const std::vector<NodeMemInfo>* mem;
};
int dump_profile_result(const std::string& dir, const std::string& graph, const ProfileInput& input,
                        int not_cover, int* save_count, unsigned run_batch);
int dump_profile_result_not_cover(const std::string& dir, const std::string& graph,
                                  const ProfileInput& input, int* save_count, unsigned run_batch);

// Decimal text of a signed 64-bit number ("-" for negatives).
std::string int64_to_text(int64_t value);

// Time of day in microseconds; 0 when the clock fails.
uint64_t do_gettimeofday();

}  // namespace NNX
}  // namespace QVOP
