// Example host program: reads the text in pictures through the library's
// exported interface only.
//
//   qvivs_demo [--cfg GRAPH_JSON] [--nv12 WxH] [--quiet] [--verbose] PICTURE...
//
// Pictures are PNG files (transparent parts on white, an odd side padded
// with one column or row of white), or raw NV12 of the size given with
// --nv12. The standard output holds the results only; the library's own
// messages go to the standard error: unless --verbose, its warnings and
// errors while pictures are read, and what it prints as it starts and stops
// only when that fails. Each
// text line found is printed as
//   camera frame  x0,y0 x1,y1 x2,y2 x3,y3  score  "TEXT"
// (corners clockwise from the top left, score 0 to 1), each code found by a
// pipelines file that runs the barcode operator "oc_barcode" as
//   camera frame  x0,y0 x1,y1 x2,y2 x3,y3  score  "TEXT"  FORMAT
// and a picture without objects prints "camera frame  no text" ("no code").
// Frames are the pictures' places on the command line, from 0.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform_sim/mi_sys.h"
#include "qvivs_vds.h"
#include "records/qvpipe_barcode_result.h"

namespace {

constexpr int32_t kCamera = 0;
// A picture side above this is refused before any memory is taken for it.
constexpr int kMaxSide = 8192;
// The library refuses an NV12 picture with a side under this (the models'
// scaling takes none); the demo refuses it already as the file gives it.
constexpr int kMinSide = QVIVS_VDS_PICTURE_MIN_SIDE;
// Without any result or returned picture for this long the run is stuck.
constexpr auto kStallLimit = std::chrono::seconds(30);

struct Options {
  std::string cfg;
  int nv12_width = 0;
  int nv12_height = 0;
  bool quiet = false;
  bool verbose = false;
  std::vector<std::string> pictures;
};

// One picture as NV12: the luma plane, then the interleaved chroma plane.
struct Nv12 {
  int width = 0;
  int height = 0;
  // The size the file gives, before paper evens an odd side: refusals name it.
  int file_width = 0;
  int file_height = 0;
  std::vector<unsigned char> bytes;
};

void Usage() {
  std::fprintf(stderr,
               "usage: qvivs_demo [--cfg GRAPH_JSON] [--nv12 WxH] [--quiet] [--verbose] "
               "PICTURE...\n"
               "  --cfg    the configuration tree's pipelines file"
#ifdef QVIVS_DEMO_DEFAULT_CFG
               " (default %s)"
#endif
               "\n"
               "  --nv12   the pictures are raw NV12 of W x H pixels, not PNG\n"
               "  --quiet  no progress line\n"
               "  --verbose  the library's messages of every level, as it starts,\n"
               "           reads and stops; without it, its warnings and errors\n"
               "           while it reads, and what it prints as it starts or stops\n"
               "           only when that fails\n"
#ifdef QVIVS_DEMO_DEFAULT_CFG
               ,
               QVIVS_DEMO_DEFAULT_CFG
#endif
  );
}

// "a WxH picture", as refusals name it.
std::string SizeOf(long long width, long long height) {
  return "a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
}

// Sides of kMinSide to kMaxSide pixels, as the file gives them; raw NV12
// also even ones (a PNG of an odd side is padded instead).
bool CheckSize(long long width, long long height, bool even, std::string* error) {
  if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide) {
    *error = SizeOf(width, height) + " is not supported: sides of " + std::to_string(kMinSide) +
             " to " + std::to_string(kMaxSide) + " pixels";
    return false;
  }
  if (even && (width % 2 != 0 || height % 2 != 0)) {
    *error = SizeOf(width, height) + " is not supported: NV12 needs an even width and height";
    return false;
  }
  return true;
}

// Runs `allocate`; false with a line naming the picture's size when the
// process cannot hold it, so that picture alone is refused.
template <typename Allocate>
bool AllocateOrSay(Allocate allocate, long long width, long long height, std::string* error) {
  try {
    allocate();
    return true;
  } catch (const std::bad_alloc&) {
    *error = SizeOf(width, height) + " does not fit in memory";
    return false;
  }
}

bool ParseSize(const char* text, int* width, int* height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// The arguments; false (after saying why) when they cannot be used.
bool ParseOptions(int argc, char** argv, Options* options) {
#ifdef QVIVS_DEMO_DEFAULT_CFG
  options->cfg = QVIVS_DEMO_DEFAULT_CFG;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--verbose") {
      options->verbose = true;
    } else if ((arg == "--cfg" || arg == "--nv12") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--cfg") {
        options->cfg = value;
      } else if (!ParseSize(value, &options->nv12_width, &options->nv12_height)) {
        std::fprintf(stderr, "qvivs_demo: --nv12 wants WxH with sides of %d to %d, not \"%s\"\n",
                     kMinSide, kMaxSide, value);
        return false;
      }
    } else if (arg == "--help" || (arg.size() > 1 && arg[0] == '-')) {
      Usage();
      return false;
    } else {
      options->pictures.push_back(arg);
    }
  }
  if (options->pictures.empty() || options->cfg.empty()) {
    Usage();
    return false;
  }
  std::string error;
  if (options->nv12_width > 0 &&
      !CheckSize(options->nv12_width, options->nv12_height, true, &error)) {
    std::fprintf(stderr, "qvivs_demo: --nv12: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool LoadNv12(const std::string& path, int width, int height, Nv12* picture, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const size_t expected = static_cast<size_t>(width) * height * 3 / 2;
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    std::fclose(file);
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) != expected) {
    std::fclose(file);
    *error = "holds " + std::to_string(info.st_size) + " bytes, NV12 of " + std::to_string(width) +
             "x" + std::to_string(height) + " needs " + std::to_string(expected);
    return false;
  }
  if (!AllocateOrSay([&] { picture->bytes.assign(expected, 0); }, width, height, error)) {
    std::fclose(file);
    return false;
  }
  const size_t got = std::fread(picture->bytes.data(), 1, expected, file);
  const int read_errno = errno;
  std::fclose(file);
  if (got != expected) {
    *error = std::strerror(read_errno);
    return false;
  }
  picture->width = picture->file_width = width;
  picture->height = picture->file_height = height;
  return true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[160] = "not a readable PNG";
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

void PngError(png_structp png, png_const_charp text) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof(reader->message), "not a readable PNG (%s)", text);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// A PNG's pixels as read: 8-bit gray, gray and alpha, RGB or RGBA.
struct PngRows {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<unsigned char> bytes;
};

// Reads the rows into `rows`; false with `error` set.
bool ReadPngRows(FILE* file, PngRows* rows, std::string* error) {
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, &PngError, &PngWarning);
  if (reader.png == nullptr || (reader.info = png_create_info_struct(reader.png)) == nullptr) {
    *error = "out of memory";
    return false;
  }
  std::vector<png_bytep> pointers;
  if (setjmp(png_jmpbuf(reader.png)) != 0) {
    *error = reader.message;
    return false;
  }
  png_init_io(reader.png, file);
  png_read_info(reader.png, reader.info);
  const auto w = png_get_image_width(reader.png, reader.info);
  const auto h = png_get_image_height(reader.png, reader.info);
  const int depth = png_get_bit_depth(reader.png, reader.info);
  const int type = png_get_color_type(reader.png, reader.info);
  if (depth > 8) {
    *error = "a " + std::to_string(depth) + "-bit PNG is not supported: 8 bits per sample or fewer";
    return false;
  }
  if (!CheckSize(w, h, false, error)) return false;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(reader.png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(reader.png);
  // Transparency stays: it is laid on white paper below.
  if (png_get_valid(reader.png, reader.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(reader.png);
  png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info);
  rows->channels = png_get_channels(reader.png, reader.info);
  rows->width = static_cast<int>(w);
  rows->height = static_cast<int>(h);
  const size_t row_bytes = png_get_rowbytes(reader.png, reader.info);
  if (!AllocateOrSay(
          [&] {
            rows->bytes.assign(row_bytes * h, 0);
            pointers.resize(h);
          },
          w, h, error))
    return false;
  for (png_uint_32 r = 0; r < h; ++r) pointers[r] = rows->bytes.data() + r * row_bytes;
  png_read_image(reader.png, pointers.data());
  png_read_end(reader.png, nullptr);
  return true;
}

unsigned char Clamp(int value) {
  return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Sample c (red, green, blue) of pixel (x, y) laid on white paper: a
// transparent pixel shows the paper, and so does anything outside the rows.
int OnPaper(const PngRows& rows, int x, int y, int c) {
  if (x >= rows.width || y >= rows.height) return 255;
  const unsigned char* p =
      rows.bytes.data() + (static_cast<size_t>(y) * rows.width + x) * rows.channels;
  const int value = rows.channels >= 3 ? p[c] : p[0];
  if (rows.channels != 2 && rows.channels != 4) return value;
  const int alpha = p[rows.channels - 1];
  return (value * alpha + 255 * (255 - alpha) + 127) / 255;
}

// Full-range colour conversion: a gray sample is the luma as it stands. An
// odd side gains one column or row of paper, as NV12 needs even sides.
void RgbToNv12(const PngRows& rows, Nv12* picture) {
  const int w = rows.width + rows.width % 2;
  const int h = rows.height + rows.height % 2;
  picture->width = w;
  picture->height = h;
  picture->file_width = rows.width;
  picture->file_height = rows.height;
  picture->bytes.assign(static_cast<size_t>(w) * h * 3 / 2, 128);
  unsigned char* luma = picture->bytes.data();
  unsigned char* chroma = luma + static_cast<size_t>(w) * h;
  auto pixel = [&](int x, int y, int c) { return OnPaper(rows, x, y, c); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      luma[static_cast<size_t>(y) * w + x] =
          Clamp((77 * pixel(x, y, 0) + 150 * pixel(x, y, 1) + 29 * pixel(x, y, 2) + 128) >> 8);
    }
  }
  if (rows.channels < 3) return;
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      int r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        r += pixel(x + k % 2, y + k / 2, 0);
        g += pixel(x + k % 2, y + k / 2, 1);
        b += pixel(x + k % 2, y + k / 2, 2);
      }
      unsigned char* uv = chroma + static_cast<size_t>(y / 2) * w + x;
      uv[0] = Clamp(128 + ((-43 * r - 85 * g + 128 * b) / 4 + 128) / 256);
      uv[1] = Clamp(128 + ((128 * r - 107 * g - 21 * b) / 4 + 128) / 256);
    }
  }
}

bool LoadPng(const std::string& path, Nv12* picture, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  unsigned char signature[8] = {};
  const size_t got = std::fread(signature, 1, sizeof(signature), file);
  if (std::ferror(file) != 0) {
    *error = std::strerror(errno);
    std::fclose(file);
    return false;
  }
  if (got != sizeof(signature) || png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
    std::fclose(file);
    *error = "not a PNG file (raw NV12 needs --nv12 WxH)";
    return false;
  }
  std::rewind(file);
  PngRows rows;
  const bool read = ReadPngRows(file, &rows, error);
  std::fclose(file);
  if (!read) return false;
  return AllocateOrSay([&] { RgbToNv12(rows, picture); }, rows.width, rows.height, error);
}

// One picture in device memory, taken from the chip's media SDK as the
// library's pictures must be (the library reads them through the neural
// processor and the scaler), and its record.
class DevicePicture {
 public:
  DevicePicture() = default;
  DevicePicture(const DevicePicture&) = delete;
  DevicePicture& operator=(const DevicePicture&) = delete;
  ~DevicePicture() {
    if (host_ != nullptr) MI_SYS_Munmap(host_, size_);
    if (phys_ != 0) MI_SYS_MMA_Free(0, phys_);
  }

  // Copies `picture` into a new block; false with `error` set.
  bool Fill(const Nv12& picture, int32_t index, std::string* error) {
    size_ = static_cast<uint32_t>(picture.bytes.size());
    int ret = MI_SYS_MMA_Alloc(0, nullptr, size_, &phys_);
    if (ret != 0) {
      phys_ = 0;
      *error = SizeOf(picture.file_width, picture.file_height) +
               " does not fit in device memory: MI_SYS_MMA_Alloc failed: " + std::to_string(ret);
      return false;
    }
    ret = MI_SYS_Mmap(phys_, size_, &host_, 1);
    if (ret != 0) {
      host_ = nullptr;
      *error = "MI_SYS_Mmap failed: " + std::to_string(ret);
      return false;
    }
    std::memcpy(host_, picture.bytes.data(), size_);
    ret = MI_SYS_FlushInvCache(host_, size_);
    if (ret != 0) {
      *error = "MI_SYS_FlushInvCache failed: " + std::to_string(ret);
      return false;
    }
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    std::memset(&record, 0, sizeof(record));
    record.width = picture.width;
    record.height = picture.height;
    record.stride = picture.width;
    record.uv_stride = picture.width;
    record.color_space = QVIVS_COLORSPACE_NV12;
    record.camera_id = kCamera;
    record.index = index;
    record.size = QVVIS_PIC_V2_SIZE;
    record.buffer_addr1.addr1 = host_;
    record.buffer_addr1.addr2 = static_cast<unsigned char*>(host_) + luma;
    // Device addresses are 32-bit physical addresses carried in pointers.
    record.buffer_addr2.addr1 = reinterpret_cast<void*>(static_cast<uintptr_t>(phys_));
    record.buffer_addr2.addr2 = reinterpret_cast<void*>(static_cast<uintptr_t>(phys_ + luma));
    return true;
  }

  qvvis_pic_v2_tag record{};

 private:
  uint64_t phys_ = 0;
  void* host_ = nullptr;
  uint32_t size_ = 0;
};

// The pictures given back, the results taken and the lines to print, shared
// with the library's callback threads.
class Host {
 public:
  explicit Host(bool codes) : codes_(codes) {}

  static int Done(void* user) {
    auto* host = static_cast<Host*>(user);
    {
      std::lock_guard<std::mutex> lock(host->mutex_);
      ++host->announced_;
    }
    host->changed_.notify_all();
    return 0;
  }

  static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
    auto* host = static_cast<Host*>(user);
    {
      std::lock_guard<std::mutex> lock(host->mutex_);
      for (int i = 0; pictures != nullptr && i < count; ++i) {
        if (pictures[i] != nullptr) host->returned_.push_back(pictures[i]->index);
      }
    }
    host->changed_.notify_all();
    return 0;
  }

  // Takes every waiting result, keeps its lines and gives it back; false
  // (after saying so) when the library refuses.
  bool Collect(qvivs_vds_text_handle_tag* handle) {
    for (;;) {
      qvivs_vds_text_result_tag* slots[16] = {};
      int count = 16;
      int complete = 0;
      int ret = handle->GetResultsV2(handle, &count, slots, &complete);
      if (ret != 0) {
        std::fprintf(stderr, "qvivs_demo: GetResultsV2 failed: %d\n", ret);
        return false;
      }
      if (count <= 0) return true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i) Keep(slots[i]->result);
      }
      changed_.notify_all();
      ret = handle->ReleaseResults(handle, count, slots);
      if (ret != 0) {
        std::fprintf(stderr, "qvivs_demo: ReleaseResults failed: %d\n", ret);
        return false;
      }
    }
  }

  // Waits for an announcement, a returned picture or the end; false when
  // nothing happened for the stall limit.
  bool Wait(int seen_announced, size_t seen_returned, size_t seen_results, const bool& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kStallLimit, [&] {
      return announced_ != seen_announced || returned_.size() != seen_returned ||
             results_ != seen_results || stop;
    });
  }

  std::mutex& mutex() { return mutex_; }
  std::condition_variable& changed() { return changed_; }
  int announced() const { return announced_; }
  const std::vector<int32_t>& returned() const { return returned_; }
  size_t results() const { return results_; }
  std::map<int32_t, std::vector<std::string>>& lines() { return lines_; }

 private:
  // `length` bytes of characters of `char_size` bytes, printable ASCII as
  // it stands, the rest escaped.
  static std::string Quoted(const void* text, int32_t length, int32_t char_size) {
    std::string out = "\"";
    if (text == nullptr || length <= 0) return out + "\"";
    const int size = char_size == 2 || char_size == 4 ? char_size : 1;
    const auto* bytes = static_cast<const unsigned char*>(text);
    for (int32_t k = 0; k + size <= length; k += size) {
      uint32_t code = 0;
      std::memcpy(&code, bytes + k, static_cast<size_t>(size));
      if (code >= 0x20 && code < 0x7f && code != '"' && code != '\\') {
        out += static_cast<char>(code);
      } else {
        char escaped[16];
        std::snprintf(escaped, sizeof(escaped), "\\x{%x}", code);
        out += escaped;
      }
    }
    return out + "\"";
  }

  static std::string Quoted(const qvivs_result_text_tag* text) {
    if (text == nullptr) return "\"\"";
    return Quoted(text->text, text->text_len, text->char_size);
  }

  // The first attribute of `struct_type`, or null.
  static const void* AttrOf(const qvivs_result_obj_tag& obj, uint32_t struct_type) {
    for (int32_t k = 0; k < obj.attr_num && k < QVIVS_RESULT_OBJ_ATTR_MAX; ++k) {
      const void* attr = obj.attr_array[k];
      if (attr != nullptr && QVIVS_STRUCT_TYPE(attr) == struct_type) return attr;
    }
    return nullptr;
  }

  // A decoded code: its corners, score, text and format name.
  static std::string CodeLine(const char* head, const qvivs_result_obj_tag& obj,
                              const BarcodeResult& code) {
    char line[160];
    const BarcodeResultPoint* p = code.corners;
    std::snprintf(line, sizeof(line), "%s%d,%d %d,%d %d,%d %d,%d  %.2f  ", head, p[0].x, p[0].y,
                  p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y, obj.confidence / 100.0);
    // The text is NUL-terminated within its buffer whatever its length says.
    int32_t length = code.text_len < 0 ? 0 : code.text_len;
    if (code.text != nullptr) {
      length = static_cast<int32_t>(strnlen(code.text, static_cast<size_t>(length)));
    }
    const size_t name_length = strnlen(code.type_name, sizeof(code.type_name));
    const std::string name(code.type_name, name_length);
    return line + Quoted(code.text, length, 1) + "  " + (name.empty() ? "-" : name);
  }

  void Keep(const qvivs_detect_result_tag& result) {
    ++results_;
    std::vector<std::string>& out = lines_[static_cast<int32_t>(result.frame_index)];
    char head[64];
    std::snprintf(head, sizeof(head), "%d %u  ", result.camera_id, result.frame_index);
    if (result.obj_ptr == nullptr || result.obj_num <= 0) {
      out.push_back(std::string(head) + (codes_ ? "no code" : "no text"));
      return;
    }
    for (int32_t i = 0; i < result.obj_num; ++i) {
      const qvivs_result_obj_tag& obj = result.obj_ptr[i];
      const void* code = AttrOf(obj, BARCODE_RESULT_STRUCT_TYPE);
      if (code != nullptr) {
        out.push_back(CodeLine(head, obj, *static_cast<const BarcodeResult*>(code)));
        continue;
      }
      const int l = obj.rect[0], t = obj.rect[1], r = obj.rect[2], b = obj.rect[3];
      char line[160];
      std::snprintf(line, sizeof(line), "%s%d,%d %d,%d %d,%d %d,%d  %.2f  ", head, l, t, r, t, r, b,
                    l, b, obj.confidence / 100.0);
      out.push_back(line + Quoted(static_cast<const qvivs_result_text_tag*>(
                               AttrOf(obj, QVIVS_RESULT_TEXT_STRUCT_TYPE))));
    }
  }

  const bool codes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int announced_ = 0;
  std::vector<int32_t> returned_;
  size_t results_ = 0;
  std::map<int32_t, std::vector<std::string>> lines_;
};

// Prints the progress line: done / total and pictures per second.
class Progress {
 public:
  Progress(size_t total, bool shown)
      : total_(total),
        shown_(shown && total > 1),
        tty_(isatty(2) != 0),
        start_(std::chrono::steady_clock::now()) {}

  void Update(size_t done) {
    if (!shown_ || finished_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last = done >= total_;
    if (!last && (!tty_ || now - printed_ < std::chrono::milliseconds(200))) return;
    finished_ = last;  // the final line once, however often it is asked for
    printed_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "%sqvivs_demo: %zu/%zu pictures, %.1f pictures/s%s", tty_ ? "\r" : "",
                 done, total_, seconds > 0 ? static_cast<double>(done) / seconds : 0.0,
                 last ? "\n" : "");
  }

 private:
  size_t total_;
  bool shown_;
  bool tty_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point printed_{};
};

// Whether the pipelines file runs the barcode operator: its pictures then
// hold codes, not text.
bool RunsBarcodes(const std::string& cfg) {
  FILE* file = std::fopen(cfg.c_str(), "rb");
  if (file == nullptr) return false;
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text.find("\"oc_barcode\"") != std::string::npos;
}

int Fail(const char* call, int ret) {
  std::fprintf(stderr, "qvivs_demo: %s failed: %d\n", call, ret);
  return 1;
}

// The library's log switches at warnings, read as it starts; a switch the
// user set stays as it is.
void QuietLibraryStart() {
  setenv("OX_LOG_LEVEL", "warning", 0);
  setenv("FUNC_LOG_LEVEL", "warning", 0);
  setenv("QVNNX_LOG_PRINT_LEVEL", "3", 0);  // the algorithm log's warning level
  setenv("SGMNN_PRINT_LEVEL", "2", 0);      // errors and warnings
}

// The levels only the handle's debug words reach: the framework's and the
// utility SDK's mask (errors 1, warnings 2; without its debug bit the C
// library's allocator statistics stay off at shut-down) and the algorithm
// libraries' base level (warnings 3). False when a word was refused.
bool QuietLibrary(qvivs_vds_text_handle_tag* handle) {
  bool quiet = true;
  const std::vector<std::vector<std::string>> commands = {{"loglevel", "fw", "3"},
                                                          {"loglevel", "alg", "AlgBaseFunc", "3"}};
  for (const std::vector<std::string>& words : commands) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    const int ret =
        handle->Debug(&handle->reserved0[0], static_cast<int>(argv.size()), argv.data());
    if (ret != 0) {
      std::fprintf(stderr, "qvivs_demo: Debug %s failed: %d\n", words[1].c_str(), ret);
      quiet = false;
    }
  }
  return quiet;
}

// The library's messages of one stage, its start (before the demo can set
// its levels) or its stop, kept in a temporary file and shown only when a
// call of that stage fails. With `hold` false (--verbose) they go straight
// to the standard error.
class HeldMessages {
 public:
  explicit HeldMessages(bool hold) {
    if (!hold) return;
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    saved_ = dup(2);
    if (saved_ < 0 || dup2(fileno(file_), 2) < 0 || dup2(fileno(file_), 1) < 0) Release(true);
  }
  ~HeldMessages() { Release(true); }
  HeldMessages(const HeldMessages&) = delete;
  HeldMessages& operator=(const HeldMessages&) = delete;

  // Ends the stage; its messages follow on the standard error when `show`.
  void Release(bool show) {
    if (file_ == nullptr) return;
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      dup2(2, 1);
      close(saved_);
      saved_ = -1;
    }
    if (show) {
      std::rewind(file_);
      char chunk[4096];
      size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof(chunk), file_)) > 0) {
        std::fwrite(chunk, 1, got, stderr);
      }
      std::fflush(stderr);
    }
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  // The library writes its own messages to the standard output; they go to
  // the standard error, so the output holds the results only.
  std::fflush(stdout);
  const int results_fd = dup(1);
  FILE* results_out = results_fd >= 0 ? fdopen(results_fd, "w") : nullptr;
  if (results_out == nullptr || dup2(2, 1) < 0) {
    std::fprintf(stderr, "qvivs_demo: cannot set up the output: %s\n", std::strerror(errno));
    return 1;
  }

  if (!options.verbose) QuietLibraryStart();
  // Shown only if the start fails (the destructor shows them on an early
  // return).
  HeldMessages start_messages(!options.verbose);
  // The media SDK's memory stays up until every picture is freed.
  int ret = MI_SYS_Init(0);
  if (ret != 0) return Fail("MI_SYS_Init", ret);
  ret = QVIVS_VDS_Init();
  if (ret != 0) {
    MI_SYS_Exit(0);
    return Fail("QVIVS_VDS_Init", ret);
  }
  qvivs_vds_text_cap_tag cap;
  std::memset(&cap, 0, sizeof(cap));
  ret = QVIVS_VDS_GetCap(&cap);
  qvivs_vds_text_handle_tag* handle = nullptr;
  if (ret != 0) {
    Fail("QVIVS_VDS_GetCap", ret);
  } else {
    cap.rel_coordinate = 0;
    cap.cfg_file = options.cfg.c_str();
    ret = QVIVS_VDS_CreateHandle(&handle, &cap);
    if (ret != 0 || handle == nullptr) Fail("QVIVS_VDS_CreateHandle", ret != 0 ? ret : -1);
  }
  if (handle == nullptr) {
    QVIVS_VDS_UnInit();
    MI_SYS_Exit(0);
    return 1;
  }

  const bool quieted = options.verbose || QuietLibrary(handle);
  Host host(RunsBarcodes(options.cfg));
  int status = 0;
  qvivs_vds_process_done_reg_tag done{&Host::Done, &host};
  qvivs_vds_release_image_reg_tag release{&Host::Returned, &host};
  if ((ret = handle->RegProcessDoneCallBack(handle, &done)) != 0) {
    status = Fail("RegProcessDoneCallBack", ret);
  } else if ((ret = handle->RegReleaseImageCallBack(handle, &release)) != 0) {
    status = Fail("RegReleaseImageCallBack", ret);
  }
  start_messages.Release(status != 0 || !quieted);

  const size_t total = options.pictures.size();
  std::map<int32_t, std::unique_ptr<DevicePicture>> held;  // by frame, until returned
  size_t freed = 0;
  auto free_returned = [&] {
    std::vector<int32_t> back;
    {
      std::lock_guard<std::mutex> lock(host.mutex());
      back.assign(host.returned().begin() + static_cast<std::ptrdiff_t>(freed),
                  host.returned().end());
      freed = host.returned().size();
    }
    for (int32_t index : back) held.erase(index);
  };
  Progress progress(total, !options.quiet);
  size_t printed = 0;
  std::vector<bool> refused(total, false);
  auto print_ready = [&] {
    // Frames print in order, each once its result is in.
    std::lock_guard<std::mutex> lock(host.mutex());
    auto& lines = host.lines();
    while (printed < total &&
           (refused[printed] || lines.count(static_cast<int32_t>(printed)) != 0)) {
      for (const std::string& line : lines[static_cast<int32_t>(printed)]) {
        std::fprintf(results_out, "%s\n", line.c_str());
      }
      lines.erase(static_cast<int32_t>(printed));
      ++printed;
    }
    std::fflush(results_out);
  };

  bool stop = false;
  bool collect_failed = false;
  std::thread collector([&] {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(host.mutex());
        host.changed().wait(lock, [&] { return host.announced() != seen || stop; });
        if (host.announced() == seen && stop) return;
        seen = host.announced();
      }
      if (!host.Collect(handle)) {
        std::lock_guard<std::mutex> lock(host.mutex());
        collect_failed = true;
        return;
      }
    }
  });

  size_t sent = 0;
  size_t bad = 0;
  for (size_t i = 0; status == 0 && i < total; ++i) {
    const std::string& path = options.pictures[i];
    Nv12 planes;
    std::string error;
    const bool ok = options.nv12_width > 0
                        ? LoadNv12(path, options.nv12_width, options.nv12_height, &planes, &error)
                        : LoadPng(path, &planes, &error);
    auto picture = std::make_unique<DevicePicture>();
    if (!ok || !picture->Fill(planes, static_cast<int32_t>(i), &error)) {
      // One line, and on to the next picture.
      std::fprintf(stderr, "qvivs_demo: %s: %s\n", path.c_str(), error.c_str());
      ++bad;
      {
        std::lock_guard<std::mutex> lock(host.mutex());
        refused[i] = true;
      }
      continue;
    }
    qvvis_pic_v2_tag* list[1] = {&picture->record};
    held[static_cast<int32_t>(i)] = std::move(picture);
    ret = handle->ProcessImageMulti(handle, 1, list, nullptr);
    if (ret != 0) {
      std::fprintf(stderr, "qvivs_demo: %s: ProcessImageMulti failed: %d\n", path.c_str(), ret);
      status = 1;
      break;
    }
    ++sent;
    free_returned();
    print_ready();
    size_t results = 0;
    {
      std::lock_guard<std::mutex> lock(host.mutex());
      results = host.results();
    }
    progress.Update(results + bad);
  }

  // Every picture sent comes back, with its result.
  for (;;) {
    int announced = 0;
    size_t returned = 0, results = 0;
    {
      std::lock_guard<std::mutex> lock(host.mutex());
      announced = host.announced();
      returned = host.returned().size();
      results = host.results();
      if (collect_failed) status = 1;
    }
    free_returned();
    print_ready();
    if (status == 0) progress.Update(results + bad);
    if (status != 0 || (returned >= sent && results >= sent)) break;
    if (!host.Wait(announced, returned, results, stop)) {
      std::fprintf(stderr,
                   "qvivs_demo: no progress for %lld s: %zu of %zu results, %zu of %zu pictures "
                   "back\n",
                   static_cast<long long>(kStallLimit.count()), results, sent, returned, sent);
      status = 1;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(host.mutex());
    stop = true;
  }
  host.changed().notify_all();
  collector.join();
  print_ready();

  HeldMessages stop_messages(!options.verbose);
  bool stop_failed = false;
  ret = handle->DestoryHandle(&handle->reserved0[0]);
  if (ret != 0) {
    stop_failed = true;
    if (status == 0) status = Fail("DestoryHandle", ret);
  }
  ret = QVIVS_VDS_UnInit();
  if (ret != 0) {
    stop_failed = true;
    if (status == 0) status = Fail("QVIVS_VDS_UnInit", ret);
  }
  // Pictures the library never gave back are freed only now that it stopped.
  held.clear();
  MI_SYS_Exit(0);
  stop_messages.Release(stop_failed);
  std::fclose(results_out);
  return status != 0 || bad != 0 ? 1 : 0;
}
