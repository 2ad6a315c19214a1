/*
 * Writes matrices, images and per-node profile figures to disk. dump_data builds a path and routes
 * the handle to dump_matrix or dump_image, and dump_image passes planes back to dump_matrix unless
 * the format is raw. In dump_matrix the format selects a raw buffer copy, a gap-free binary, text,
 * or the last two together; text goes through a TextWalk that write_text follows. The profile
 * functions stand apart: one rewrites a JSON file on each save, the other extends a JSON array,
 * steered by a counter the caller keeps.
 */
#include "utils/Dump.h"

#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qvop_buffer.h"
#include "qvop_image.h"
#include "sgmnn_dump_name.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace dump_detail {

constexpr int kMaxDumpDims = 5;
constexpr int kMaxDenseDims = 8;

// Bit 3 marks a type without a name; the low three bits index the table, so its order has to
// follow the numeric type codes. Code 5 gives "32F", code 13 gives "None".
const char* type_text(int type) {
  static const char* const kNames[8] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
  if ((type & 0x8) != 0) return "None";
  return kNames[type & 0x7];
}

// Sizes right-aligned in five places (leading places 1); the last four
// are shown unless the matrix has five dimensions.
std::string name_stem(const std::string& path, int ndims, const int* sizes, int type) {
  // Sizes {2, 3, 4} become {1, 1, 2, 3, 4} and the name shows "1_2_3_4". More than five dimensions
  // would index before the array, so dump_matrix checks the range first.
  int places[kMaxDumpDims] = {1, 1, 1, 1, 1};
  for (int i = 0; i < ndims; ++i) places[kMaxDumpDims - ndims + i] = sizes[i];
  std::string stem = path + ".";
  for (int i = ndims == kMaxDumpDims ? 0 : 1; i < kMaxDumpDims; ++i) {
    stem += std::to_string(places[i]);
    if (i + 1 < kMaxDumpDims) stem += "_";
  }
  return stem + "." + type_text(type);
}

// Multiplier of 16S and 32S values: 1 / 2^q for a positive fixed-point
// position q, 2^-q for a negative one.
double fixed_point_scale(int type) {
  const int q = QVOP_MATRIX_TYPE_QVAL(type);
  double scale = 1.0;
  // Position 3 gives 1 / 8 = 0.125, position -2 gives 4, and position 0 skips the loop and gives
  // 1.
  for (int i = 0; i < (q > 0 ? q : -q); ++i) scale *= 2.0;
  return q > 0 ? 1.0 / scale : scale;
}

// print_value has no case for 16U and 16F, so they are refused here. A case added there has to be
// allowed here too.
bool text_type_supported(int type) {
  if ((type & 0x8) != 0) return false;
  const int base = type & 0x7;
  return base != QVOP_MATRIX_16U && base != QVOP_MATRIX_16F;
}

template <typename T>
T load(const unsigned char* at) {
  // `at` is only a byte address, so copying avoids a misaligned or wrongly typed read.
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// Prints one channel value, left-justified. Only 16S and 32S use the scale; 8-bit values come out
// as raw integers.
void print_value(FILE* fp, const unsigned char* at, int type, double scale) {
  switch (type & 0x7) {
    case QVOP_MATRIX_8U:
      std::fprintf(fp, "%-3u", static_cast<unsigned>(*at));
      break;
    case QVOP_MATRIX_8S:
      std::fprintf(fp, "%-4d", static_cast<int>(static_cast<int8_t>(*at)));
      break;
    case QVOP_MATRIX_16S:
      std::fprintf(fp, "%-12f", load<int16_t>(at) * scale);
      break;
    case QVOP_MATRIX_32S:
      std::fprintf(fp, "%-12f", load<int32_t>(at) * scale);
      break;
    case QVOP_MATRIX_32F:
      std::fprintf(fp, "%-12f", static_cast<double>(load<float>(at)));
      break;
    case QVOP_MATRIX_64F:
      std::fprintf(fp, "%-12f", load<double>(at));
      break;
    default:
      break;
  }
}

// Describes a matrix as five nested loops, whatever its real dimension count. begin and count are
// in elements, step is in bytes; element_size covers all channels of an element, base_size a
// single one.
struct TextWalk {
  const unsigned char* data;
  int type;
  int element_size;
  int base_size;
  int channels;
  int format;
  int begin[kMaxDumpDims];
  int count[kMaxDumpDims];
  int64_t step[kMaxDumpDims];
};

void write_text(FILE* fp, const TextWalk& walk) {
  const double scale = fixed_point_scale(walk.type);
  int idx[kMaxDumpDims];
  for (idx[0] = walk.begin[0]; idx[0] < walk.begin[0] + walk.count[0]; ++idx[0])
    for (idx[1] = walk.begin[1]; idx[1] < walk.begin[1] + walk.count[1]; ++idx[1])
      for (idx[2] = walk.begin[2]; idx[2] < walk.begin[2] + walk.count[2]; ++idx[2])
        for (idx[3] = walk.begin[3]; idx[3] < walk.begin[3] + walk.count[3]; ++idx[3]) {
          for (idx[4] = walk.begin[4]; idx[4] < walk.begin[4] + walk.count[4]; ++idx[4]) {
            int64_t offset = 0;
            for (int d = 0; d < kMaxDumpDims; ++d) offset += idx[d] * walk.step[d];
            // Rounds the byte offset down to a whole element: with 4-byte elements, offset 10
            // gives position 2 and a read from byte 8.
            const int64_t position = offset / walk.element_size;
            const unsigned char* element = walk.data + position * walk.element_size;
            for (int ch = 0; ch < walk.channels; ++ch) {
              print_value(fp, element + ch * walk.base_size, walk.type, scale);
              std::fputs(walk.format == kDumpTextColumn ? " \n" : " ", fp);
            }
          }
          std::fputs("\n", fp);
        }
}

// Copies the sync buffer without looking at sizes, steps or the active range. The file is opened
// first, so a null or empty buffer leaves an empty file.
void dump_bin(const std::string& file_name, qvop_matrix_t matrix) {
  FILE* fp = std::fopen(file_name.c_str(), "wb");
  if (fp == nullptr) {
    NNX_LOGE("%s\n", "(NULL != (fp))");
    return;
  }
  qvop_buffer_t buffer = QVOP_Matrix_GetSyncBuffer(matrix);
  const unsigned size = QVOP_Buffer_Size(buffer);
  const void* data = QVOP_Buffer_Ptr(buffer);
  if (data != nullptr && size > 0) std::fwrite(data, 1, size, fp);
  std::fclose(fp);
}

}  // namespace dump_detail

// Direction 0 means input, any other value output. With dir "out", prefix "g" and index 3, an
// input path begins "out/g.Input_3."; an empty prefix drops its dot too.
std::string make_dump_path(const std::string& dir, int index, const std::string& blob,
                           int direction, const std::string& prefix) {
  std::string path = dir + "/";
  if (!prefix.empty()) path += prefix + ".";
  path += direction == 0 ? "Input_" : "Output_";
  // Blob names come from the model: they must not lead out of the folder.
  return path + std::to_string(index) + "." + sgmnn_dump_name_part(blob.c_str());
}

void dump_data(const std::string& dir, int index, const std::string& blob, void* handle, int format,
               int direction, const std::string& prefix) {
  const std::string path = make_dump_path(dir, index, blob, direction, prefix);
  if (QVOP_Matrix_Is_Valid(handle)) {
    if (QVOP_Matrix_Has_Ptr_HW(handle)) {
      QVOP_Matrix_Write_HW(handle);
    } else {
      QVOP_Matrix_Write(handle);
    }
    dump_matrix(path, handle, format);
  } else if (QVOP_Image_Is_Valid(handle)) {
    dump_image(path, handle, format);
  }
}

// Raw format saves the image as one file under the path as given. Otherwise each plane gets ".0",
// ".1" and so on, after which dump_matrix appends sizes and type.
void dump_image(const std::string& path, void* image, int format) {
  if (format == kDumpRawBinary) {
    QVOP_Image_SaveBinary(image, path.c_str());
    return;
  }
  const int planes = QVOP_Image_MatrixNumber(image);
  for (int i = 0; i < planes; ++i) {
    char plane_path[1024];
    std::snprintf(plane_path, sizeof(plane_path), "%s.%d", path.c_str(), i);
    dump_matrix(plane_path, QVOP_Image_GetMatrix(image, i), format);
  }
}

void dump_matrix(const std::string& path, qvop_matrix_t matrix, int format) {
  using namespace dump_detail;
  QVOP_Matrix_Read(matrix);
  const int ndims = QVOP_Matrix_Ndims(matrix);
  if (ndims < 1 || ndims > kMaxDumpDims) {
    NNX_LOGE("currnt only support ndims greater than 0 and less than %d; but now ndims = %d\n",
             kMaxDumpDims, ndims);
    return;
  }
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  const int* steps = QVOP_Matrix_Steps(matrix);
  const int type = QVOP_Matrix_Type(matrix);
  int start = 0;
  int length = 0;
  // A failed call and an empty range both end the dump before a file is created.
  const int ret = QVOP_Matrix_GetActiveRange(matrix, 0, &start, &length);
  if (ret != 0) {
    NNX_LOGE("dump data(%s), get active range fail!!! ret:%d \n", path.c_str(), ret);
    return;
  }
  if (length <= 0) {
    NNX_LOGW("dump data(%s), get active range fail!!! start:%d length:%d\n", path.c_str(), start,
             length);
    return;
  }
  const int first = kMaxDumpDims - ndims;  // the view's place of dimension 0
  TextWalk walk{};
  // Real dimensions fill the last places. With three of them first is 2, so places 0 and 1 are
  // padding whose index stays 0 and whose step adds nothing.
  for (int d = 0; d < kMaxDumpDims; ++d) {
    walk.step[d] = d < first ? steps[0] : steps[d - first];
    // Steps serve as divisors in the stride format below; a zero step ends the dump in every
    // format, without a log line.
    if (walk.step[d] == 0) return;
    walk.begin[d] = 0;
    walk.count[d] = d < first ? 1 : sizes[d - first];
  }
  // Only dimension 0 is cut to its active range: the other places are padding
  // of size 1 or whole dimensions, so the walk never leaves the storage.
  walk.begin[first] = start;
  walk.count[first] = length;
  if (format == kDumpTextStride) {
    // Widens the last two places to as many steps as fit in the next outer step, so row gaps are
    // printed too. A 4 x 5 matrix of 32F with steps {32, 4} gets 32 / 4 = 8 values per line.
    // Dimension 0 has no outer step and keeps its active range.
    for (int d = 3; d < kMaxDumpDims; ++d) {
      if (d > first) walk.count[d] = static_cast<int>(walk.step[d - 1] / walk.step[d]);
    }
  }

  std::string stem = name_stem(path, ndims, sizes, type);
  if (format == kDumpRawBinary) {
    dump_bin(stem + ".bin", matrix);
    return;
  }
  if (format == kDumpDenseBinary || format == kDumpDenseBinaryAndText) {
    dump_bin_nostride(stem + "_nostride.bin", matrix);
    if (format == kDumpDenseBinary) return;
  }
  if (format == kDumpTextStride) stem += "_stride";
  if (format == kDumpTextColumn) stem += "_col";
  const std::string file_name = stem + ".txt";
  FILE* fp = std::fopen(file_name.c_str(), "w");
  if (fp == nullptr) {
    NNX_LOGE("Failed to open file:%s\n", file_name.c_str());
    return;
  }
  // The file is already open, so an unsupported type leaves an empty text file.
  if (!text_type_supported(type)) {
    NNX_LOGE("Unsupported save datatype %d\n", type);
  } else {
    walk.data = static_cast<const unsigned char*>(QVOP_Matrix_Ptr2(matrix, nullptr));
    walk.type = type;
    walk.element_size = QVOP_Matrix_ElementSize(matrix);
    walk.channels = QVOP_MATRIX_TYPE_CHANNEL(type);
    walk.base_size = walk.element_size / walk.channels;
    walk.format = format;
    if (walk.data != nullptr && walk.element_size > 0) write_text(fp, walk);
  }
  std::fclose(fp);
}

// Asks the matrix for the address of each element in index order, so gaps between rows stay out of
// the file. It covers the full sizes, not the active range. On -1, whatever was written so far
// remains in the file.
int dump_bin_nostride(const std::string& file_name, qvop_matrix_t matrix) {
  FILE* fp = std::fopen(file_name.c_str(), "wb");
  if (fp == nullptr) {
    NNX_LOGE("%s\n", "(NULL != (fp))");
    return -1;
  }
  int result = -1;
  const int element_size = QVOP_Matrix_ElementSize(matrix);
  const int ndim = QVOP_Matrix_Ndims(matrix);
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  if (element_size <= 0) {
    NNX_LOGE("element_size:%d <=0\n", element_size);
  } else if (ndim <= 0 || ndim > dump_detail::kMaxDenseDims) {
    NNX_LOGE("ndim:%d <=0 || >8\n", ndim);
  } else if (sizes == nullptr) {
    NNX_LOGE("sizes is null\n");
  } else {
    int index[dump_detail::kMaxDenseDims] = {0};
    result = 0;
    while (index[0] < sizes[0]) {
      const void* element = QVOP_Matrix_Ptr2(matrix, index);
      if (element == nullptr) {
        NNX_LOGE("cur_ptr is null\n");
        result = -1;
        break;
      }
      if (std::fwrite(element, 1, element_size, fp) != static_cast<size_t>(element_size)) {
        NNX_LOGE("fwrite failed with element_size=%d\n", element_size);
        result = -1;
        break;
      }
      // Counts like an odometer: an index that reaches its size returns to 0 and carries to the
      // left. With sizes {2, 3}, (0, 2) is followed by (1, 0). Index 0 is never reset, which ends
      // the outer loop.
      for (int d = ndim - 1; d >= 0; --d) {
        if (++index[d] < sizes[d] || d == 0) break;
        index[d] = 0;
      }
    }
  }
  std::fclose(fp);
  return result;
}

namespace dump_detail {

constexpr size_t kProfileEntrySize = 511;  // 510 characters and the NUL

std::string profile_file_name(const std::string& dir, const std::string& graph) {
  return dir + "/profile." + graph + ".json";
}

// Units differ: wall time is in microseconds, CPU time in nanoseconds, and memory in bytes.
struct ProfileSums {
  uint64_t wall_us = 0;
  uint64_t cpu_ns = 0;
  uint64_t host = 0;
  uint64_t dev = 0;
};

// Names go in as arguments, never as format text, so "%" in a name stays.
void write_entry(FILE* fp, const char* format, const char* name, double wall_ms, double cpu_ms,
                 uint64_t host, uint64_t dev, bool with_cpu) {
  char entry[kProfileEntrySize];
  // The arguments must match the conversions in `format`: two doubles with CPU time, one without.
  // Shifting by 10 drops the fraction of a KB, so 1536 bytes print as 1.
  if (with_cpu) {
    std::snprintf(entry, sizeof(entry), format, name, wall_ms, cpu_ms,
                  static_cast<unsigned long long>(host >> 10),
                  static_cast<unsigned long long>(dev >> 10));
  } else {
    std::snprintf(entry, sizeof(entry), format, name, wall_ms,
                  static_cast<unsigned long long>(host >> 10),
                  static_cast<unsigned long long>(dev >> 10));
  }
  std::fputs(entry, fp);
}

// Macros, so that a separator can be joined to the literal at compile time.
#define NNX_PROFILE_COVER_ENTRY                                                   \
  "        \"%s\":{\n            \"latency\"      : \"%f ms\",\n            "     \
  "\"host_mem_size\": \"%llu KB\",\n            \"dev_mem_size\" : \"%llu KB\"\n" \
  "        }"
#define NNX_PROFILE_ROW_MEMBERS                                                             \
  "\"%s\":{\"latency\":\"%f ms\",\"latency(CPU)\":\"%f ms\",\"host_mem_size\":\"%llu KB\"," \
  "\"dev_mem_size\":\"%llu KB\"}"

}  // namespace dump_detail

// Rewrites the file on each call, unless not_cover hands over to the appending writer; save_count
// and run_batch matter only there.
int dump_profile_result(const std::string& dir, const std::string& graph, const ProfileInput& input,
                        int not_cover, int* save_count, unsigned run_batch) {
  using namespace dump_detail;
  if (not_cover) return dump_profile_result_not_cover(dir, graph, input, save_count, run_batch);
  FILE* hOut = std::fopen(profile_file_name(dir, graph).c_str(), "w");
  if (hOut == nullptr) {
    NNX_LOGE("%s\n", "(NULL != (hOut))");
    return -1;
  }
  std::fputs("{\n    \"profile\": {\n", hOut);
  ProfileSums sums;
  // The other lists are indexed by node position, so they need at least as many entries as
  // node_names.
  for (size_t i = 0; i < input.node_names->size(); ++i) {
    const NodeMemInfo& mem = (*input.mem)[i];
    const uint64_t wall = (*input.wall_us)[i];
    sums.wall_us += wall;
    sums.host += mem.host_bytes();
    sums.dev += mem.dev_bytes();
    write_entry(hOut, NNX_PROFILE_COVER_ENTRY ",\n", (*input.node_names)[i].c_str(), wall / 1000.0,
                0.0, mem.host_bytes(), mem.dev_bytes(), false);
  }
  // The sum comes last without a comma, which lets each node entry end in one.
  write_entry(hOut, NNX_PROFILE_COVER_ENTRY "\n", "sum", sums.wall_us / 1000.0, 0.0, sums.host,
              sums.dev, false);
  std::fputs("    }\n}", hOut);
  std::fclose(hOut);
  return 0;
}

// Appends one object per save to a JSON array. The count before the call decides: 0 skips, 1
// creates the file, higher values extend it, so the caller must keep the counter between calls.
int dump_profile_result_not_cover(const std::string& dir, const std::string& graph,
                                  const ProfileInput& input, int* save_count, unsigned run_batch) {
  using namespace dump_detail;
  const int saves_before = (*save_count)++;
  if (saves_before == 0) return 0;  // the first save of a series is skipped
  const std::string file_name = profile_file_name(dir, graph);
  FILE* hOut = nullptr;
  if (saves_before == 1) {
    hOut = std::fopen(file_name.c_str(), "w");
    if (hOut == nullptr) {
      NNX_LOGE("%s\n", "(NULL != (hOut))");
      return -1;
    }
    std::fputs("[\n{", hOut);
  } else {
    hOut = std::fopen(file_name.c_str(), "r+");
    if (hOut == nullptr) {
      NNX_LOGE("%s\n", "(NULL != (hOut))");
      return -1;
    }
    std::fseek(hOut, 0, SEEK_END);
    const long size = std::ftell(hOut);
    if (size < 3) {
      std::fclose(hOut);
      return 0;
    }
    // A finished save ends in "}\n]". Going back two bytes overwrites "\n]" with ",\n{", which
    // reopens the array and starts the next object. "r+" is needed for this, as "a" would force
    // writes to the end.
    std::fseek(hOut, size - 2, SEEK_SET);
    std::fputs(",\n{", hOut);
  }
  std::fprintf(hOut, "\"run_batch\":%u,", run_batch);
  ProfileSums sums;
  for (size_t i = 0; i < input.node_names->size(); ++i) {
    const NodeMemInfo& mem = (*input.mem)[i];
    const uint64_t wall = (*input.wall_us)[i];
    const uint64_t cpu = (*input.cpu_ns)[i];
    sums.wall_us += wall;
    sums.cpu_ns += cpu;
    sums.host += mem.host_bytes();
    sums.dev += mem.dev_bytes();
    write_entry(hOut, NNX_PROFILE_ROW_MEMBERS ",", (*input.node_names)[i].c_str(), wall / 1000.0,
                cpu / 1000000.0, mem.host_bytes(), mem.dev_bytes(), true);
  }
  write_entry(hOut, "  " NNX_PROFILE_ROW_MEMBERS, "sum", sums.wall_us / 1000.0,
              sums.cpu_ns / 1000000.0, sums.host, sums.dev, true);
  std::fputs("}\n]", hOut);
  std::fclose(hOut);
  return 0;
}

// Digits are collected lowest first and copied back in reverse: -120 stores 0, 2, 1. Testing after
// the loop body lets 0 yield one digit.
std::string int64_to_text(int64_t value) {
  // The magnitude in unsigned arithmetic: -INT64_MIN does not fit.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::string text = value < 0 ? "-" : "";
  while (n > 0) text += digits[--n];
  return text;
}

#undef NNX_PROFILE_COVER_ENTRY
#undef NNX_PROFILE_ROW_MEMBERS

// Microseconds since the epoch, or 0 when the call fails. As wall-clock time it can jump when the
// clock is set.
uint64_t do_gettimeofday() {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

}  // namespace NNX
}  // namespace QVOP
