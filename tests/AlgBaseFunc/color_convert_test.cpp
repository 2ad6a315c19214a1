// The colour converter's handle: creation over every format pair, the
// refusals and their texts, processing checks, concurrent handles.
#include "imgpreprocess/color_convert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "convert_fixture.h"

namespace {

using convert_test::Picture;

// The supported pairs, rows = source, columns = destination, in the code
// order argb, bgra, rgb, yuv420p, yuyv422, rgb565, nv12, rgb555, bgr, nv21,
// rgba.
const char* const kSupported[11] = {
    "XXXXXXXXXX-",  // argb
    "XXXXXXXXXX-",  // bgra
    "XXXXXXXXXX-",  // rgb
    "XXXXXXXXXX-",  // yuv420p
    "XXXXXXXXXX-",  // yuyv422
    "XXXXXXXXXX-",  // rgb565
    "XXXXXXXXXX-",  // nv12
    "XXXXXXX-XX-",  // rgb555
    "-----------",  // bgr
    "XXXXXXXXXX-",  // nv21
    "---X-------",  // rgba
};

// Builds the text and result that CONVERT_create should give. The checks run in order (source
// code, destination code, then the pair), so only the first failing one supplies the text: for
// (-2, 12) that is the source message alone. Code 11, abgr, is refused on both sides, since the
// range ends at 10.
std::string Expected(int src, int dst, int* result) {
  // Names come from CONVERT_format_name itself, so a wrong name would pass here;
  // NamedRefusalsAndAcceptances compares against literal texts instead.
  const auto name = [](int f) { return std::string(CONVERT_format_name(f)); };
  *result = -3;
  if (src < 0 || src > 10)
    return "[Error: " + name(src) + " as the source format is not supported]\n";
  if (dst < 0 || dst > 10)
    return "[Error: " + name(dst) + " as the destation format is not supported]\n";
  // The two range checks above must stay ahead of this lookup: they keep both indices within 0 to
  // 10, the size of the table.
  if (kSupported[src][dst] == '-')
    return "[Error: " + name(src) + " convert to " + name(dst) + " is not supported]\n";
  *result = 0;
  return "";
}

// Walks 15 x 15 = 225 pairs, reaching past both ends of the valid codes, and compares text, result
// and handle fields for each one.
TEST(ConvertCreate, EveryPairOfCodesFromMinusTwoToTwelve) {
  int supported = 0;
  for (int src = -2; src <= 12; ++src) {
    for (int dst = -2; dst <= 12; ++dst) {
      SCOPED_TRACE(std::to_string(src) + " -> " + std::to_string(dst));
      int expected_result = 0;
      const std::string expected_text = Expected(src, dst, &expected_result);
      // A fresh null pointer for each pair makes the later non-null check prove that this very
      // call filled the slot.
      convert_handle_t* handle = nullptr;
      const convert_param_t param{6, 4, src, dst};
      ::testing::internal::CaptureStdout();
      const int result = CONVERT_create(&handle, &param);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected_text);
      EXPECT_EQ(result, expected_result);
      // On success and on -3 alike the slot holds the handle; destroying it
      // is what keeps the leak checker quiet.
      ASSERT_NE(handle, nullptr);
      // The handle keeps the requested size and formats even when the pair was refused, so these
      // checks are not tied to the result.
      EXPECT_EQ(handle->width, 6);
      EXPECT_EQ(handle->height, 4);
      EXPECT_EQ(handle->src_format, src);
      EXPECT_EQ(handle->dst_format, dst);
      // The entry is looked at only after a success; for a refused pair nothing is asserted about
      // it.
      if (result == 0) {
        EXPECT_NE(handle->entry, nullptr);
        ++supported;
      }
      EXPECT_EQ(CONVERT_destroy(handle), 0);
    }
  }
  // Counted from the table: eight full rows of 10, nine for rgb555 and one for rgba make 90.
  // Adding a pair to kSupported means changing this number too.
  EXPECT_EQ(supported, 90);
}

// Spells out one or more cases of each refusal kind with fixed texts. Identity pairs differ: argb
// to argb is accepted, while rgb555 to rgb555 is refused.
TEST(ConvertCreate, NamedRefusalsAndAcceptances) {
  struct Case {
    int src, dst, result;
    const char* text;
  };
  const Case cases[] = {
      {CONVERT_FMT_BGR, CONVERT_FMT_ARGB, -3, "[Error: bgr convert to argb is not supported]\n"},
      {CONVERT_FMT_NV12, CONVERT_FMT_RGBA, -3, "[Error: nv12 convert to rgba is not supported]\n"},
      {CONVERT_FMT_RGBA, CONVERT_FMT_YUV420P, 0, ""},
      {CONVERT_FMT_RGB555, CONVERT_FMT_RGB555, -3,
       "[Error: rgb555 convert to rgb555 is not supported]\n"},
      {CONVERT_FMT_ARGB, CONVERT_FMT_ARGB, 0, ""},
      {CONVERT_FMT_ABGR, CONVERT_FMT_ARGB, -3,
       "[Error: abgr as the source format is not supported]\n"},
      {-2, CONVERT_FMT_ARGB, -3, "[Error: Unknown format as the source format is not supported]\n"},
      {CONVERT_FMT_ARGB, 12, -3,
       "[Error: Unknown format as the destation format is not supported]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    convert_handle_t* handle = nullptr;
    const convert_param_t param{2, 2, c.src, c.dst};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CONVERT_create(&handle, &param), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
    // Refused cases also need this call, because a create that returns -3 still leaves a handle in
    // the slot.
    CONVERT_destroy(handle);
  }
}

TEST(ConvertCreate, DestroyOfNullIsAllowed) { EXPECT_EQ(CONVERT_destroy(nullptr), 0); }

TEST(ConvertFormatName, NamesAndUnknownCodes) {
  const char* const names[] = {"argb", "bgra",   "rgb", "yuv420p", "yuyv422", "rgb565",
                               "nv12", "rgb555", "bgr", "nv21",    "rgba",    "abgr"};
  for (int code = 0; code < 12; ++code) EXPECT_STREQ(CONVERT_format_name(code), names[code]);
  // The last code is the smallest int, written as a subtraction because 2147483648 does not fit an
  // int literal.
  for (int code : {-1, 12, -2147483647 - 1})
    EXPECT_STREQ(CONVERT_format_name(code), "Unknown format") << code;
}

TEST(ConvertProcess, NullHandleIsRefused) {
  Picture src(CONVERT_FMT_RGB, 2, 2), dst(CONVERT_FMT_ARGB, 2, 2);
  const convert_buffer_t s = src.Buffer(), d = dst.Buffer();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CONVERT_process(nullptr, &s, &d), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Error: Convert handle is empty]\n");
}

// A record whose size differs from the handle's is refused before anything
// is written, the destination's included: a smaller destination would be
// overrun.
TEST(ConvertProcess, RecordsOfAnotherSizeAreRefusedUntouched) {
  // Each case changes one dimension of one record away from 4 x 4, so just one message can apply.
  // These texts end without a newline, unlike the other errors checked here.
  struct Case {
    bool on_source;
    int width, height;
    const char* text;
  };
  const Case cases[] = {
      {true, 6, 4, "[Error: Buffer Width is not equal init configuration]"},
      {true, 4, 2, "[Error: Buffer Height is not equal init configuration]"},
      {false, 2, 4, "[Error: Buffer Width is not equal init configuration]"},
      {false, 4, 2, "[Error: Buffer Height is not equal init configuration]"},
  };
  convert_handle_t* handle = nullptr;
  const convert_param_t param{4, 4, CONVERT_FMT_YUV420P, CONVERT_FMT_RGB};
  ASSERT_EQ(CONVERT_create(&handle, &param), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + std::string(c.on_source ? " (source)" : " (destination)"));
    Picture src(CONVERT_FMT_YUV420P, 4, 4, 0, 128), dst(CONVERT_FMT_RGB, 4, 4);
    convert_buffer_t s = src.Buffer(), d = dst.Buffer();
    // Only the record is altered; the memory behind it still belongs to a 4 x 4 picture.
    convert_buffer_t& changed = c.on_source ? s : d;
    changed.width[0] = c.width;
    changed.height[0] = c.height;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CONVERT_process(handle, &s, &d), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
    EXPECT_TRUE(dst.AllEqual(convert_test::kUntouched));
  }
  CONVERT_destroy(handle);
}

// A refused create leaves a non-null handle, yet processing with it must give the same result and
// text as a null one and leave the destination alone.
TEST(ConvertProcess, AHandleWhoseCreateFailedConvertsNothing) {
  convert_handle_t* handle = nullptr;
  const convert_param_t param{2, 2, CONVERT_FMT_BGR, CONVERT_FMT_RGB};
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(CONVERT_create(&handle, &param), -3);
  ::testing::internal::GetCapturedStdout();
  Picture src(CONVERT_FMT_BGR, 2, 2, 0, 7), dst(CONVERT_FMT_RGB, 2, 2);
  const convert_buffer_t s = src.Buffer(), d = dst.Buffer();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CONVERT_process(handle, &s, &d), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Error: Convert handle is empty]\n");
  EXPECT_TRUE(dst.AllEqual(convert_test::kUntouched));
  CONVERT_destroy(handle);
}

// Handles are created, run and destroyed on several threads at once; all
// threads are released together so their creates and runs overlap.
TEST(ConvertThreads, EightThreadsWithTheirOwnHandles) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // Each thread increments only its own element, so the vector needs no lock; the main thread
  // reads it after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t; the other captures are
    // references to locals that outlive the joined threads.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        const int src_format = t % 2 ? CONVERT_FMT_NV12 : CONVERT_FMT_YUV420P;
        Picture src(src_format, 8, 4, 0, 0), dst(CONVERT_FMT_ARGB, 8, 4, 0, 0);
        // Luma differs per thread, 16 to 23, while the remaining planes get the neutral 128, so
        // each picture is one flat gray.
        for (auto& b : src.Plane(0)) b = static_cast<uint8_t>(16 + t);
        for (int p = 1; p < src.PlaneCount(); ++p)
          for (auto& b : src.Plane(p)) b = 128;
        // Checks the last pixel: its first ARGB byte, alpha, must be 255, and the next byte must
        // equal that of pixel (0, 0), as the picture is flat.
        if (convert_test::Convert(src, dst) != 0 || dst.PixelAt(7, 3)[0] != 255 ||
            dst.PixelAt(7, 3)[1] != dst.PixelAt(0, 0)[1])
          ++failures[t];
      }
    });
  }
  // Failures are collected in the threads and asserted only here, after the joins.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
