/*
 * Checks the helpers that translate between names and numeric codes, mostly with tables of inputs
 * and expected results. Each check looks at the returned value and also at what was reported,
 * because several helpers answer bad input with a value that is valid for other input.
 * TakeMessages returns what was logged since it was last called, so it has to follow the call it
 * belongs to. A few helpers write to standard output instead, and their tests capture that stream.
 */
#include "utils/TypeConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nnx_fixture.h"

namespace type_convert_test {

using namespace QVOP::NNX;
using TypeConvertTest = nnx_test::NnxLogTest;

// One name lookup: the expected code and the message it logs ("" for none).
struct NameCase {
  const char* name;
  int code;
  const char* message;
};

// Each name gives its code and logs its message, or nothing.
class TypeNamesTest : public TypeConvertTest {
 protected:
  // The log is emptied after each name, so a message is tied to the name that caused it. An
  // unexpected message fails the case just as a missing one does.
  void Expect(int (*convert)(const char*), const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
      EXPECT_EQ(convert(c.name), c.code) << '"' << c.name << '"';
      std::vector<std::string> expected;
      if (*c.message != '\0') expected.push_back(c.message);
      EXPECT_EQ(TakeMessages(), expected) << '"' << c.name << '"';
    }
  }
};

// Names match in all-lower or all-upper form only, so "Fp32" is refused. The mapping does not
// fully reverse: "mix" shares code 3 with int16, and "8uc4" is refused here although
// convertMatDtToStr returns that name for 48.
TEST_F(TypeNamesTest, MatrixTypeNamesInTheirTwoForms) {
  Expect(convertStrToMatDt, {{"uint8", 0, ""},
                             {"UINT8", 0, ""},
                             {"int8", 1, ""},
                             {"INT8", 1, ""},
                             {"uint16", 2, ""},
                             {"int16", 3, ""},
                             {"INT32", 4, ""},
                             {"fp32", 5, ""},
                             {"FP32", 5, ""},
                             {"fp64", 6, ""},
                             {"FP16", 7, ""},
                             {"int32_q12", 0xC004, ""},
                             {"INT32_Q12", 0xC004, ""},
                             {"mix", 3, ""},
                             {"MIX", 3, ""},
                             {"Fp32", -1, "Invalid datatype: Fp32\n"},
                             {"Int8", -1, "Invalid datatype: Int8\n"},
                             {"8uc4", -1, "Invalid datatype: 8uc4\n"},
                             {"", -1, "Invalid datatype: \n"}});
}

TEST_F(TypeConvertTest, MatrixTypeCodesToNames) {
  struct Case {
    int code;
    const char* name;
  };
  const Case cases[] = {{0, "uint8"}, {1, "int8"},          {2, "uint16"}, {3, "int16"},
                        {4, "int32"}, {5, "fp32"},          {6, "fp64"},   {7, "fp16"},
                        {48, "8uc4"}, {0xC004, "int32_q12"}};
  for (const Case& c : cases) EXPECT_STREQ(convertMatDtToStr(c.code), c.name) << c.code;
  EXPECT_TRUE(TakeMessages().empty());
  // A bad code gives an empty string, not null, so the result can still be used as a string. The
  // message shows the code in decimal: 0x25 appears as 37.
  for (int bad : {8, 0x25, -1}) {
    EXPECT_STREQ(convertMatDtToStr(bad), "");
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Invalid datatype: " + std::to_string(bad) + "\n"});
  }
}

TEST_F(TypeConvertTest, ElementSizesOfTheBaseType) {
  struct Case {
    int code;
    int size;
  };
  // The size follows the low four bits of the code, and higher bits do not multiply it: 0x25 ends
  // in 5 and gives 4 bytes like fp32, 48 is 0x30 and gives 1, and 0x1003 gives 2.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2},  {3, 2},    {4, 4},      {5, 4},
                        {6, 8}, {7, 2}, {48, 1}, {0x25, 4}, {0xC004, 4}, {0x1003, 2}};
  for (const Case& c : cases) EXPECT_EQ(GetMatDtSize(c.code), c.size) << c.code;
  EXPECT_TRUE(TakeMessages().empty());
  // 0x1F fails because its low four bits are 15. The message still shows the whole code, 31.
  for (int bad : {8, 0x1F}) {
    EXPECT_EQ(GetMatDtSize(bad), -1);
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Unsupported data type: " + std::to_string(bad) + "\n"});
  }
}

TEST_F(TypeConvertTest, InferenceDataTypesOfMatrixTypes) {
  struct Case {
    int code;
    int infer;
    bool logs;
  };
  // Here 7 is the answer for unsupported types, and it comes with a message. The higher bits are
  // not simply dropped: 0x13 gives 6 just as 3 does, but 0x15 is unsupported while 5 gives 0, and
  // 0xC004 has a result of its own, different from that of 4.
  const Case cases[] = {{0, 4, false},      {1, 2, false},      {2, 7, true},     {3, 6, false},
                        {4, 3, false},      {5, 0, false},      {6, 7, true},     {7, 1, false},
                        {0xC004, 5, false}, {0x1003, 6, false}, {0x13, 6, false}, {0x15, 7, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(syncMatDtToInferDt(c.code), c.infer) << c.code;
    std::vector<std::string> expected;
    if (c.logs) expected.push_back("Unsupported data type: " + std::to_string(c.code) + ".\n");
    EXPECT_EQ(TakeMessages(), expected) << c.code;
  }
}

// The codes are those of the picture column in the colour table below, not the image codes. 188
// marks an unknown name, and "y" and "gray" share code 3.
TEST_F(TypeNamesTest, ColourSpaceNames) {
  Expect(convertStrToCs, {{"rgbp", 16, ""},
                          {"RGBP", 16, ""},
                          {"bgrp", 18, ""},
                          {"y", 3, ""},
                          {"Y", 3, ""},
                          {"gray", 3, ""},
                          {"GRAY", 3, ""},
                          {"nv12", 12, ""},
                          {"NV21", 15, ""},
                          {"i420", 0, ""},
                          {"BGR", 17, ""},
                          {"rgb", 8, ""},
                          {"argb", 14, ""},
                          {"RGBA", 21, ""},
                          {"bgra", 23, ""},
                          {"Nv12", 188, "Invalid cs string:Nv12\n"},
                          {"yuv", 188, "Invalid cs string:yuv\n"}});
}

// Two numberings exist for the same colour spaces, and convertCsToStr takes the image one. Mixing
// them up goes unnoticed for some values: 3 is nv21 as an image code but y as a picture code.
TEST_F(TypeConvertTest, ColourCodesOfImagesAndPictures) {
  struct Case {
    unsigned image;
    const char* name;
    unsigned picture;
  };
  const Case cases[] = {{0, "i420", 0},    {1, "y", 3},       {2, "nv12", 12},  {3, "nv21", 15},
                        {4, "rgb", 8},     {5, "rgbp", 16},   {6, "bgr", 17},   {7, "bgrp", 18},
                        {101, "argb", 14}, {102, "rgba", 21}, {104, "bgra", 23}};
  // Only one capture of standard output can be active at a time, so each one is ended by
  // GetCapturedStdout before the next starts.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    EXPECT_STREQ(convertCsToStr(static_cast<int>(c.image)), c.name);
    EXPECT_EQ(convertNnxCsToImageCs(c.image), c.picture);
    EXPECT_EQ(convertImageCsToNnxCs(c.picture), c.image);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(TakeMessages().empty());

  EXPECT_STREQ(convertCsToStr(8), "unknown");
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Invalid cs string:8\n"});
  // The two code conversions report on standard output, not in the log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(convertNnxCsToImageCs(8), 188u);
  // The failure value 8 is itself refused as an image code, as the line above shows, yet 8 as a
  // picture code means rgb. A caller has to know which numbering it holds.
  EXPECT_EQ(convertImageCsToNnxCs(1), 8u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: invalid color space 8.\nERROR: invalid color space 1.\n");
  EXPECT_TRUE(TakeMessages().empty());
}

// An unknown name gives 2 with nothing logged, so the return value is the only sign of it.
TEST_F(TypeNamesTest, MemoryTypesFallBackSilently) {
  Expect(convertStrToMemType, {{"host", 0, ""},
                               {"HOST", 0, ""},
                               {"device", 1, ""},
                               {"DEVICE", 1, ""},
                               {"Host", 2, ""},
                               {"", 2, ""}});
}

// A refused name gives 0, the same as x86, and only the message tells them apart. An empty name
// counts as "default". Upper case is not accepted throughout: "GPU" works, but "NPU" and "DSP" do
// not.
TEST_F(TypeNamesTest, InferenceDevices) {
  Expect(convertStrToInferDevices, {{"x86", 0, ""},
                                    {"X86", 0, ""},
                                    {"gpu", 1, ""},
                                    {"GPU", 1, ""},
                                    {"dsp", 4, ""},
                                    {"npu", 5, ""},
                                    {"npu1", 6, ""},
                                    {"default", 7, ""},
                                    {"DEFAULT", 7, ""},
                                    {"", 7, ""},
                                    {"NPU", 0, "Invalid run_device: NPU\n"},
                                    {"DSP", 0, "Invalid run_device: DSP\n"},
                                    {"arm", 0, "Invalid run_device: arm\n"}});
}

// This list is separate from the inference one and the codes must not be exchanged: "default" is
// 10 here and 7 there, "DSP" is accepted here, and "npu" is refused.
TEST_F(TypeNamesTest, RunDevices) {
  Expect(convertStrToDevices, {{"x86", 0, ""},
                               {"GPU", 1, ""},
                               {"ocl", 2, ""},
                               {"FPGA", 3, ""},
                               {"dsp", 4, ""},
                               {"DSP", 4, ""},
                               {"vgs", 5, ""},
                               {"arm", 6, ""},
                               {"ARM", 6, ""},
                               {"dvpp", 7, ""},
                               {"DIVP", 8, ""},
                               {"vp", 9, ""},
                               {"default", 10, ""},
                               {"", 10, ""},
                               {"npu", 0, "Invalid run_device: npu\n"},
                               {"Arm", 0, "Invalid run_device: Arm\n"}});
}

TEST_F(TypeConvertTest, ScaleModesOutsideZeroToThreeAreReportedOnStandardOutput) {
  testing::internal::CaptureStdout();
  for (unsigned mode = 0; mode <= 3; ++mode) {
    EXPECT_EQ(convertNnxScaleToInner(mode), mode);
    EXPECT_EQ(convertInnerScaleToNnx(mode), mode);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  // The two directions fail differently: one gives -1, seen through the cast to a signed value,
  // and the other gives 4, the first value past the valid range.
  EXPECT_EQ(static_cast<int>(convertNnxScaleToInner(4)), -1);
  EXPECT_EQ(convertInnerScaleToNnx(7), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: invalid scale 4.\nERROR: invalid scale 7.\n");
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TypeConvertTest, NodeTypeTable) {
  // The position in this array is the expected code, so the order matters. A new type needs its
  // name at the index of its code and a higher loop bound.
  const char* const names[] = {"ToolConfig", "Preproc",     "Inference",   "Yolo",
                               "Resize",     "Convert",     "Norm",        "Mean",
                               "Constants",  "DataConvert", "TopN",        "Split",
                               "Permute",    "Flatten",     "STN",         "ResultTransform",
                               "Custom",     "Register",    "Transpose",   "Proposal",
                               "RoiAlign",   "Algutils",    "VLFusionHead"};
  for (int code = 0; code < 23; ++code) {
    EXPECT_EQ(convertStringToNodeType(names[code]), code) << names[code];
    EXPECT_STREQ(convertNodeTypeToString(code), names[code]);
  }
  EXPECT_EQ(convertStringToNodeType("VLFusionHead"), NodeTypeVLFusionHead);
  EXPECT_EQ(NodeTypeVLFusionHead, 22);
  EXPECT_TRUE(TakeMessages().empty());
  // Matching is case-sensitive, so "roialign" does not find "RoiAlign". The result is 0xEFFF with
  // a single line at Warning level.
  EXPECT_EQ(convertStringToNodeType("roialign"), 0xEFFF);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "convertStringToNodeType");
  EXPECT_EQ(lines[0].message, "this nodetype roialign is no support now \n");
  // Unknown codes give null here, unlike the empty string of convertMatDtToStr, so a caller must
  // test the result before using it as text.
  EXPECT_EQ(convertNodeTypeToString(23), nullptr);
  EXPECT_EQ(convertNodeTypeToString(-1), nullptr);
  EXPECT_EQ(convertNodeTypeToString(NodeTypeInvaild), nullptr);
}

}  // namespace type_convert_test
