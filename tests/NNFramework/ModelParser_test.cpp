/*
 * Builds model containers with a writer, feeds them to QVModelParser as a file on disk or as an
 * image in memory, and checks the sections, return codes, log lines and resource use that follow.
 * The fixture records what the "global" memory handle holds after set-up, and later checks compare
 * against that record, so a load that keeps a block shows as a difference. Log lines are taken out
 * after a load and compared as exact text, so a changed wording in the parser fails here. Further
 * tests call the bounded read and the two decipher routines directly, and a timed loop loads
 * randomly mutated images.
 */
#include "base/ModelParser.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nnx_fixture.h"
#include "qv_test/nnx_container_mutator.h"
#include "qv_test/nnx_container_writer.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_utils_mem.h"

namespace model_parser_test {

using qv_test::NnxContainerWriter;
using QVOP::NNX::QVModelParser;

// Loaded version and configuration sections are expected to be these texts plus one zero byte, so
// the comparisons append '\0' and the size sums add 1. This text has 63 characters and takes 64
// bytes in a container.
const char kVersionJson[] = R"({"version_cfg_file":"1.0.0","version_engines":["vedezu:1.0.0"]})";
const char kConfigJson[] = R"([{"name":"cfg","type":"ToolConfig"}])";

// Repeatable filler, so a test can build the expected engine again instead of keeping it. Byte i
// is seed + 7i + i/32, cut to 8 bits: seed 3 gives 3, 10, 17, and at i = 32 it gives 3 + 224 + 1 =
// 228. The i/32 term keeps the pattern from repeating after 256 bytes, so data read from a wrong
// offset is noticed.
std::string Bytes(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 5));
  return bytes;
}

// The count includes "." and ".." and the descriptor that opendir itself holds, so the number
// means nothing alone. Compare two results of this function: equal counts mean that no descriptor
// was left open in between.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// Bytes and blocks that the "global" handle holds now.
struct GlobalUse {
  uint32_t bytes;
  uint32_t blocks;
  bool operator==(const GlobalUse& other) const {
    return bytes == other.bytes && blocks == other.blocks;
  }
};

// Asks for the statistics twice: the call with a null array gives the row count, which sizes the
// vector for the second call. Rows are matched by name and summed, so more than one row named
// "global" still gives one total.
GlobalUse GlobalInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  GlobalUse use{0, 0};
  for (int i = 0; i < count; ++i) {
    if (rows[i].name != nullptr && std::strcmp(rows[i].name, "global") == 0) {
      use.bytes += rows[i].usingBytes;
      // Blocks still held are those handed out minus those given back: 5 allocations and 3 frees
      // leave 2.
      use.blocks += rows[i].allocCnt - rows[i].freeCnt;
    }
  }
  return use;
}

// Blocks the "global" handle has handed out so far, freed or not.
uint32_t GlobalAllocations() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint32_t allocations = 0;
  for (int i = 0; i < count; ++i) {
    if (rows[i].name != nullptr && std::strcmp(rows[i].name, "global") == 0) {
      // Frees are deliberately not subtracted. A block that a refused load allocates and releases
      // again leaves GlobalInUse() unchanged but still raises this number.
      allocations += rows[i].allocCnt;
    }
  }
  return allocations;
}

// Copies by size and does not stop at a zero byte, so the terminator stored in a section stays in
// the result and takes part in the comparison.
std::string Text(const QVOP::NNX::SectionBuffer& section) {
  return std::string(reinterpret_cast<const char*>(section.data), section.size);
}

class ModelParserTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    // Taken after the base set-up, so blocks which that set-up holds belong to the baseline and
    // are not charged to the parser.
    baseline_ = GlobalInUse();
  }

  // A version, a configuration and two engines, one of them placed at the
  // end of the file, and an extension pointing outside the file.
  static NnxContainerWriter FullWriter() {
    NnxContainerWriter writer;
    writer.Version(kVersionJson).Config(kConfigJson).Cnn("det_net", Bytes(300, 3));
    // The extension claims 64 bytes at 2^40, far past the end of the image. Tests using this
    // writer still expect result 0, so a loader that applied the file bounds to extensions would
    // fail them.
    writer.Extension(64, int64_t{1} << 40);
    writer.Cnn("cls_net", Bytes(1000, 9));
    // Last() refers to the section added just before, so this line has to follow the Cnn call
    // directly.
    writer.Last().engine_position = 20000;
    return writer;
  }

  // A null path selects the memory image. Callers pass temporaries such as writer.Build(), which
  // end with the calling statement, so the parser must not need the image's bytes once create()
  // has returned.
  int LoadImage(QVModelParser& parser, const std::string& image, const std::string& key_text) {
    return parser.create(nullptr, image.data(), static_cast<int64_t>(image.size()),
                         key_text.c_str());
  }

  // The parser holds nothing, and neither does the global handle for it.
  void ExpectEmpty(const QVModelParser& parser) {
    EXPECT_EQ(parser.header(), nullptr);
    EXPECT_TRUE(parser.version_sections().empty());
    EXPECT_TRUE(parser.config_sections().empty());
    EXPECT_TRUE(parser.cnn_sections().empty());
    EXPECT_EQ(parser.checksum_utility(), nullptr);
    // Compares with the fixture's baseline, so another parser that is still loaded, or a block the
    // test itself has not freed, would fail this check too.
    const GlobalUse now = GlobalInUse();
    EXPECT_EQ(now.bytes, baseline_.bytes);
    EXPECT_EQ(now.blocks, baseline_.blocks);
  }

  GlobalUse baseline_{0, 0};
  qv_test::TempDir dir_;
};

TEST_F(ModelParserTest, FileAndMemoryImageLoadTheSameSections) {
  NnxContainerWriter writer = FullWriter();
  const std::string image = writer.Build();
  const std::string path = dir_.Write("full.nnx", image);
  // Counted after the file has been written and before the first load, so one number serves both
  // rounds.
  const int descriptors = OpenDescriptors();
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "file" : "image");
    QVModelParser parser;
    const int ret = from_file ? parser.create(path.c_str(), nullptr, 0, writer.KeyText().c_str())
                              : LoadImage(parser, image, writer.KeyText());
    // ASSERT rather than EXPECT, because the checks below index into the section lists, which may
    // be empty after a failed load.
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(parser.load_status(), 0);
    EXPECT_EQ(parser.file_size(), static_cast<int64_t>(image.size()));
    ASSERT_EQ(parser.version_sections().size(), 1u);
    EXPECT_EQ(Text(parser.version_sections()[0]), std::string(kVersionJson) + '\0');
    ASSERT_EQ(parser.config_sections().size(), 1u);
    EXPECT_EQ(Text(parser.config_sections()[0]), std::string(kConfigJson) + '\0');
    ASSERT_EQ(parser.cnn_sections().size(), 2u);
    const auto& det = parser.cnn_sections()[0];
    EXPECT_EQ(det.node_name(), "det_net");
    // The engine is compared over its full size as raw bytes, since it may contain zeros that
    // would end a C string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(det.engine_data), det.engine_size),
              Bytes(300, 3));
    const auto& cls = parser.cnn_sections()[1];
    EXPECT_EQ(cls.node_name(), "cls_net");
    EXPECT_EQ(cls.engine_size, 1000u);
    // This engine was placed at 20000, apart from its sub-header, so the match shows that the
    // loader follows the stored engine position instead of reading on from the sub-header.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cls.engine_data), cls.engine_size),
              Bytes(1000, 9));
    EXPECT_NE(parser.checksum_utility(), nullptr);
    // Checked while the parser is still loaded: the model file has to be closed by the end of
    // create(), not by destroy().
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(TakeMessages().empty());
    // The parser is still in scope here, so its memory goes back only through this explicit call,
    // and ExpectEmpty needs that to have happened.
    EXPECT_EQ(parser.destroy(), 0);
    ExpectEmpty(parser);
  }
}

// A container without sections is valid. The non-null header tells this state from a parser that
// holds nothing, where the three lists are empty as well.
TEST_F(ModelParserTest, NoSectionsLoadsEmptyLists) {
  NnxContainerWriter writer;
  QVModelParser parser;
  ASSERT_EQ(LoadImage(parser, writer.Build(), writer.KeyText()), 0);
  EXPECT_NE(parser.header(), nullptr);
  EXPECT_TRUE(parser.version_sections().empty());
  EXPECT_TRUE(parser.config_sections().empty());
  EXPECT_TRUE(parser.cnn_sections().empty());
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ModelParserTest, IgnoredFieldsDoNotMatter) {
  NnxContainerWriter writer;
  writer.Config(kConfigJson);
  writer.Header().version_low = 0xFF;
  writer.Header().version_high = 0xEE;
  // 2 is the highest minor version still accepted; the MinorThree case below shows 3 being
  // refused.
  writer.Header().minor = 2;
  // The section must still be found with bit 31 of its stored position set, so that bit has to be
  // kept out of the position. NegativeHighPositionWordIsOutsideTheFile shows how the high word is
  // added.
  writer.Last().position_bit31 = true;
  QVModelParser parser;
  ASSERT_EQ(LoadImage(parser, writer.Build(), writer.KeyText()), 0);
  EXPECT_EQ(parser.config_sections().size(), 1u);
}

TEST_F(ModelParserTest, UnknownSectionTypeIsSkippedAndTheLoadGoesOn) {
  NnxContainerWriter writer;
  // The unknown section comes first, so the configuration behind it is found only if the loader
  // carries on after the warning.
  writer.Raw(7, Bytes(40, 1)).Config(kConfigJson);
  QVModelParser parser;
  ASSERT_EQ(LoadImage(parser, writer.Build(), writer.KeyText()), 0);
  EXPECT_EQ(parser.config_sections().size(), 1u);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message, "moder parser not support this SectType data: 7\n");
  parser.destroy();
  ExpectEmpty(parser);
}

// The position is signed but printed as unsigned, so a negative one appears as a huge number: -1
// becomes 18446744073709551615. The tests compare this text exactly, its punctuation and line end
// included.
std::string BoundsText(int64_t position, uint64_t size, int64_t total) {
  char text[512];
  std::snprintf(text, sizeof(text),
                "offset(%llu) + size(%llu) is over than file size(%lld), suggestion:1.you can "
                "try to check whether the key file is right!2.check whether has bound violation "
                "problems\n",
                static_cast<unsigned long long>(position), static_cast<unsigned long long>(size),
                static_cast<long long>(total));
  return text;
}

// Both numbers are 32 bits wide and printed in hexadecimal: 64 bytes at 70000 read as "0x40 bytes
// from offset(0x11170)". Wider values have to be cut by the caller.
std::string ReadFailedText(uint32_t size, uint32_t position) {
  char text[128];
  std::snprintf(text, sizeof(text), "read file 0x%x bytes from offset(0x%x) failed\n", size,
                position);
  return text;
}

// One damaged container and the log lines it must cause. The knob receives a writer that already
// has the version as section 0 and the configuration as section 1, which is why cases can address
// Section(1).
struct RefusalCase {
  const char* name;
  std::function<void(NnxContainerWriter&)> knob;
  // The expected messages; the image size replaces "$SIZE".
  std::vector<std::string> messages;
};

// GoogleTest finds this through the parameter's namespace and prints the case name instead of the
// bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ModelParserRefusalTest : public ModelParserTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ModelParserRefusalTest, RefusedWithItsMessagesAndNothingKept) {
  const RefusalCase& c = GetParam();
  NnxContainerWriter writer;
  writer.Version(kVersionJson).Config(kConfigJson);
  // The knob has to run before Build(), since its settings take effect in the image built from the
  // writer.
  c.knob(writer);
  const std::string image = writer.Build();
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "image");
    QVModelParser parser;
    const std::string path = dir_.Write("refused.nnx", image);
    const int descriptors = OpenDescriptors();
    const int ret = from_file ? parser.create(path.c_str(), nullptr, 0, writer.KeyText().c_str())
                              : LoadImage(parser, image, writer.KeyText());
    EXPECT_LT(ret, 0);
    // The test asks only for a negative result, but load_status() must repeat the same value that
    // create() returned.
    EXPECT_EQ(parser.load_status(), ret);
    std::vector<std::string> expected;
    for (std::string message : c.messages) {
      const size_t at = message.find("$SIZE");
      if (at != std::string::npos) message.replace(at, 5, std::to_string(image.size()));
      expected.push_back(message);
    }
    // Taking the messages also empties the log. Without that, the second round would see the lines
    // of the first one as well.
    EXPECT_EQ(TakeMessages(), expected);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // No destroy() comes before this: a refused load has to release what it took by itself.
    ExpectEmpty(parser);
  }
}

// Differs from the refusals above: after a file that cannot be opened, checksum_utility() is still
// set, so destroy() must run before the parser counts as empty. Two lines are logged, the inner
// one from openFile and then one from create.
TEST_F(ModelParserTest, UnopenableFileKeepsOnlyTheChecksumUtilityUntilDestroy) {
  const std::string path = dir_.path() + "/missing.nnx";
  QVModelParser parser;
  EXPECT_EQ(parser.create(path.c_str(), nullptr, 0, NnxContainerWriter().KeyText().c_str()), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "openFile");
  EXPECT_EQ(lines[0].message, "open model file fail : " + path + "\n");
  EXPECT_EQ(lines[1].function, "create");
  EXPECT_EQ(lines[1].message, "open model file(" + path + ") fail\n");
  EXPECT_NE(parser.checksum_utility(), nullptr);
  EXPECT_EQ(parser.destroy(), 0);
  ExpectEmpty(parser);
}

// Follows the specific reason when a header field is refused. A model size above the file size
// gives this line alone.
const char kAllocHead[] = "alloc head failed\n";

// The limits are probed one step outside: header size 1793 against 1792, 17 sections against 16,
// minor 3 against 2, and a CNN section of 2049 bytes against the 2048-byte sub-header. A file of
// 1000 bytes cannot supply the 1792-byte header, so it fails in the bounds check before a field is
// examined. The encrypt type and the CNN size log no header line, because the header itself has
// been accepted by then. ZeroExtensionSize names region 2 because the extension is the third
// section.
INSTANTIATE_TEST_SUITE_P(
    Header, ModelParserRefusalTest,
    ::testing::Values(
        RefusalCase{"BadMagic",
                    [](NnxContainerWriter& w) { w.Header().magic = 0x51564E4F; },
                    {"Eror: Model header Error \n", kAllocHead}},
        RefusalCase{"HeaderSize",
                    [](NnxContainerWriter& w) { w.Header().header_size = 1793; },
                    {"Eror: Model header Error \n", kAllocHead}},
        RefusalCase{"MajorZero",
                    [](NnxContainerWriter& w) { w.Header().major = 0; },
                    {"Error: Model Header Versiion check fail. nnx_packet major: 0, in nnx major: "
                     "1\n ",
                     kAllocHead}},
        RefusalCase{"MajorTwo",
                    [](NnxContainerWriter& w) { w.Header().major = 2; },
                    {"Error: Model Header Versiion check fail. nnx_packet major: 2, in nnx major: "
                     "1\n ",
                     kAllocHead}},
        RefusalCase{"MinorThree",
                    [](NnxContainerWriter& w) { w.Header().minor = 3; },
                    {"Error: Model Header Version check fail. model minor: 3 should not be great "
                     "than NNXframwork version minor: 2\n ",
                     kAllocHead}},
        RefusalCase{"SeventeenSections",
                    [](NnxContainerWriter& w) { w.Header().section_count = 17; },
                    {"Error: Model Header Version check fail. section num(17) should not be over "
                     "than 16\n ",
                     kAllocHead}},
        RefusalCase{"ZeroSlotSize",
                    [](NnxContainerWriter& w) { w.Section(1).descriptor_size = 0; },
                    {"Error: Model Header Version check fail. section size(0) is illegal for "
                     "region 1\n ",
                     kAllocHead}},
        RefusalCase{"ZeroExtensionSize",
                    [](NnxContainerWriter& w) { w.Extension(0, 1 << 20); },
                    {"Error: Model Header Version check fail. section size(0) is illegal for "
                     "region 2\n ",
                     kAllocHead}},
        RefusalCase{"ModelSizeAboveFileSize",
                    [](NnxContainerWriter& w) { w.Header().model_size = uint64_t{1} << 32; },
                    {kAllocHead}},
        RefusalCase{"ShortFile",
                    [](NnxContainerWriter& w) { w.TruncateTo(1000); },
                    {BoundsText(0, 1792, 1000), "read head failed\n"}},
        RefusalCase{"EncryptType",
                    [](NnxContainerWriter& w) { w.Header().encrypt_type = 1; },
                    {"only support encrypt mode: common type\n"}},
        RefusalCase{"CnnSubHeaderSize",
                    [](NnxContainerWriter& w) { w.Raw(0, Bytes(2049, 5)); },
                    {"Cnn Sect size error\n"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ModelParserTest, NegativeHighPositionWordIsOutsideTheFile) {
  NnxContainerWriter writer;
  writer.Version(kVersionJson).Config(kConfigJson);
  writer.Section(1).position_high = -1;
  const std::string image = writer.Build();
  const qv_test::NnxRegion config = writer.layout().sections[1];
  QVModelParser parser;
  EXPECT_EQ(LoadImage(parser, image, writer.KeyText()), -1);
  // The position is high * 2^31 + low, so a high word of -1 puts a section at p - 2147483648. It
  // must be treated as signed and refused, not wrapped into a large offset.
  const int64_t position = -(int64_t{1} << 31) + config.position;
  // The bounds line shows the 64-bit position and the read line only its lowest 32 bits. For p -
  // 2^31 those are p + 2^31, hence the cast.
  EXPECT_EQ(
      TakeMessages(),
      (std::vector<std::string>{
          BoundsText(position, config.size, static_cast<int64_t>(image.size())),
          ReadFailedText(static_cast<uint32_t>(config.size), static_cast<uint32_t>(position))}));
  ExpectEmpty(parser);
}

TEST_F(ModelParserTest, EngineRegionOutsideTheFileIsRefused) {
  NnxContainerWriter writer;
  writer.Version(kVersionJson).Cnn("det", Bytes(64, 2));
  // Changes the stored number only; the 64 engine bytes stay where the writer put them. The region
  // 70000 to 70064 then lies behind the end of the image.
  writer.Last().engine_position_field = 70000;
  const std::string image = writer.Build();
  QVModelParser parser;
  EXPECT_EQ(LoadImage(parser, image, writer.KeyText()), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{BoundsText(70000, 64, static_cast<int64_t>(image.size())),
                                      ReadFailedText(64, 70000)}));
  ExpectEmpty(parser);
}

struct OversizeCase {
  const char* what;
  std::function<void(NnxContainerWriter&)> build;
  uint64_t claimed;      // what the regions need together, the header included
  uint32_t allocations;  // blocks allocated before the refusal
};

// Regions that together need more than the file holds are refused before
// any of them is allocated: no more than the header and what was read to
// find the regions.
TEST_F(ModelParserTest, RegionsNeedingMoreThanTheFileAreRefusedBeforeTheyAreAllocated) {
  // Leading spaces keep the JSON valid while making it longer: 900 + 36 characters and the
  // terminator are 937 bytes.
  const std::string big = std::string(900, ' ') + kConfigJson;
  const uint64_t big_size = big.size() + 1;
  const OversizeCase cases[] = {
      {"sixteen sections on the same bytes",
       [&](NnxContainerWriter& writer) {
         for (int i = 0; i < 16; ++i) {
           writer.Config(big);
           // From the second section on, the position is set to 1792, the first byte behind the
           // header, so the sections share the same bytes. Together they claim 1792 + 16 * 937 =
           // 16784 bytes, which only a sum over the regions reveals, as each one fits by itself.
           if (i > 0) writer.Last().position = 1792;
         }
       },
       1792 + 16 * big_size, 1},
      {"an engine longer than the file",
       [](NnxContainerWriter& writer) {
         writer.Version(kVersionJson).Cnn("det", Bytes(64, 2));
         // Only the size field grows. The claim is header 1792 + version 64 + sub-header 2048 +
         // engine 70000 = 73904 bytes. Three allocations are allowed here, because finding the
         // engine takes reads of its own.
         writer.Last().engine_size_field = 70000;
       },
       1792 + (std::string(kVersionJson).size() + 1) + 2048 + 70000, 3},
  };
  for (const OversizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    NnxContainerWriter writer;
    c.build(writer);
    const std::string image = writer.Build();
    // Guards the case itself: if the image were as large as the claim, there would be nothing to
    // refuse.
    ASSERT_LT(image.size(), c.claimed);
    const uint32_t allocated_before = GlobalAllocations();
    QVModelParser parser;
    EXPECT_EQ(LoadImage(parser, image, writer.KeyText()), -1);
    // Uses the running total of allocations, because blocks freed during the refusal would not
    // show in GlobalInUse().
    EXPECT_EQ(GlobalAllocations() - allocated_before, c.allocations);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                  "Error: model regions need " + std::to_string(c.claimed) +
                                  " bytes, the model has " + std::to_string(image.size()) + "\n"});
    ExpectEmpty(parser);
  }
}

// The final check's message, split into its numbers.
struct FinalCheck {
  unsigned stored_or, now_or, stored_en, now_en;
  long long model_len, now_len;
};

// Succeeds when all six numbers were read. sscanf does not report whether the text after the last
// number matched, so this does not prove the end of the line.
bool ParseFinalCheck(const std::string& message, FinalCheck* check) {
  return std::sscanf(message.c_str(),
                     "Error: model Crc32_or check fail. crc_or: %x, now: %x, crc_en: %x, now: %x, "
                     "modelLen:%lld, now:%lld\n",
                     &check->stored_or, &check->now_or, &check->stored_en, &check->now_en,
                     &check->model_len, &check->now_len) == 6;
}

// The message carries two checksums: crc_en covers the bytes as stored, crc_or the deciphered
// ones. A wrong key leaves the stored bytes alone, so only crc_or may differ, and the lengths
// still agree.
TEST_F(ModelParserTest, WrongKeyShowsOnlyInTheDecipheredChecksum) {
  NnxContainerWriter writer;
  writer.Version(kVersionJson).Config(kConfigJson);
  const std::string image = writer.Build();
  QVModelParser parser;
  EXPECT_EQ(LoadImage(parser, image, qv_test::Base64Encode(qv_test::NnxTestKey(99))), -1);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  FinalCheck check{};
  ASSERT_TRUE(ParseFinalCheck(messages[0], &check)) << messages[0];
  EXPECT_NE(check.stored_or, check.now_or);
  EXPECT_EQ(check.stored_en, check.now_en);
  // The stored checksum is the 32-bit word at byte 20 of the image, read back here independently
  // of the parser.
  EXPECT_EQ(check.stored_en, qv_test::NnxLoad32(image, 20));
  EXPECT_EQ(check.model_len, static_cast<long long>(image.size()));
  EXPECT_EQ(check.now_len, static_cast<long long>(image.size()));
  char total[64];
  std::snprintf(total, sizeof(total), "model total size:0x%x\n",
                static_cast<unsigned>(image.size()));
  EXPECT_EQ(messages[1], total);
  ExpectEmpty(parser);
}

TEST_F(ModelParserTest, FlippedStoredByteShowsInBothChecksums) {
  NnxContainerWriter writer;
  // The byte lies 70 bytes behind the 1792-byte header, so the header checks still pass. Changing
  // a stored byte also changes its deciphered value, which is why both checksums must differ.
  writer.Version(kVersionJson).Config(kConfigJson).FlipByte(1792 + 70);
  QVModelParser parser;
  EXPECT_EQ(LoadImage(parser, writer.Build(), writer.KeyText()), -1);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  FinalCheck check{};
  ASSERT_TRUE(ParseFinalCheck(messages[0], &check)) << messages[0];
  EXPECT_NE(check.stored_or, check.now_or);
  EXPECT_NE(check.stored_en, check.now_en);
  ExpectEmpty(parser);
}

TEST_F(ModelParserTest, KeyTextOfAnotherLengthIsRefusedBeforeAnySection) {
  NnxContainerWriter writer;
  writer.Config(kConfigJson);
  const std::string image = writer.Build();
  const std::string short_key = qv_test::Base64Encode(qv_test::NnxTestKey().substr(0, 48));
  // Base64 carries 6 bits a character. The first 86 characters of the right key plus "AAAA" make
  // 90 characters, or 540 bits, which decode to 67 whole bytes; the short key gives 48. A key that
  // is too long is refused just like one that is too short.
  for (const std::string& key :
       {short_key, std::string(""), writer.KeyText().substr(0, 86) + "AAAA"}) {
    QVModelParser parser;
    EXPECT_EQ(LoadImage(parser, image, key), -1) << key;
    const std::string decoded_size = key.empty() ? "0" : key == short_key ? "48" : "67";
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"model key size(" + decoded_size + ") is not 64 bytes\n"});
    ExpectEmpty(parser);
  }
}

TEST_F(ModelParserTest, RegionsOfFourGigabytesAreRefusedBeforeAllocation) {
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  const std::string bytes(64, 'x');
  uint8_t* out = nullptr;
  // The image claims more than it has; only the bounds and size rules see it.
  const uint64_t claimed = uint64_t{1} << 34;
  EXPECT_EQ(QVOP::NNX::allocAndReadFile(global, nullptr, bytes.data(), claimed, 16,
                                        uint64_t{1} << 32, &out),
            -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"alloc bytes(4294967296) failed\n"});
  // A size that wraps position + size past zero is outside.
  EXPECT_EQ(
      QVOP::NNX::allocAndReadFile(global, nullptr, bytes.data(), 64, 16, UINT64_MAX - 8, &out), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{BoundsText(16, UINT64_MAX - 8, 64)});
  EXPECT_EQ(QVOP::NNX::allocAndReadFile(global, nullptr, nullptr, 64, 0, 8, &out), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"input file handle is NULL  and  mem is NULL\n"});
  // 60 + 4 is exactly 64: a region that ends at the last byte is still accepted.
  ASSERT_EQ(QVOP::NNX::allocAndReadFile(global, nullptr, bytes.data(), 64, 60, 4, &out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "xxxx");
  // On success the block belongs to the caller, who gives it back to the same handle it was
  // allocated from.
  QVIVS_SDK_Utils_Mem_FreeCpu(global, out);
}

TEST_F(ModelParserTest, ReleasingTheEnginesTwiceOnlyWarns) {
  NnxContainerWriter writer = FullWriter();
  QVModelParser parser;
  ASSERT_EQ(LoadImage(parser, writer.Build(), writer.KeyText()), 0);
  const GlobalUse loaded = GlobalInUse();
  EXPECT_EQ(parser.releaseCnn(), 0);
  EXPECT_TRUE(parser.cnn_sections().empty());
  const GlobalUse released = GlobalInUse();
  EXPECT_EQ(loaded.blocks - released.blocks, 4u);  // two engines, two sub-headers
  EXPECT_EQ(parser.config_sections().size(), 1u);
  // The first release must be silent. The second one also returns 0 and differs only by its
  // warning, so callers cannot tell the two apart by the result.
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(parser.releaseCnn(), 0);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "releaseCnn");
  EXPECT_EQ(lines[0].message, "NNX Model parser already have been released\n");
}

class ParseJsonPtrTest : public ModelParserTest {
 protected:
  // The first configuration section of the file, or "<null>".
  std::string Read(const std::string& path, const std::string& key) {
    int64_t size = 0;
    // Needs no create() before it. The returned block is the caller's, so it is copied first and
    // then freed through the parser's own memory handle.
    uint8_t* text = parser_.parseJsonPtr(path.c_str(), key.c_str(), &size);
    if (text == nullptr) return "<null>";
    std::string result(reinterpret_cast<char*>(text), static_cast<size_t>(size));
    QVIVS_SDK_Utils_Mem_FreeCpu(parser_.memory_handle(), text);
    return result;
  }
  QVModelParser parser_;
};

TEST_F(ParseJsonPtrTest, ReadsTheFirstConfigurationSectionWithoutChecksums) {
  NnxContainerWriter writer;
  writer.Version(kVersionJson).Config(kConfigJson).Config("[]");
  // Two wrong checksums and an encrypt type other than 0 would make create() fail. Reading the
  // configuration alone has to ignore these three fields, and it returns the first of the two
  // configurations.
  writer.Header().crc_en = 1;
  writer.Header().crc_or = 2;
  writer.Header().encrypt_type = 5;
  EXPECT_EQ(Read(writer.WriteFile(dir_), writer.KeyText()), std::string(kConfigJson) + '\0');
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(GlobalInUse().blocks, baseline_.blocks);
}

TEST_F(ParseJsonPtrTest, RefusalsWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(NnxContainerWriter&)> knob;
    std::string message;
  };
  const Case cases[] = {
      {"NoConfiguration", [](NnxContainerWriter& w) { w.Version(kVersionJson); },
       "can't find node desc, maybe the model file is destroyed\n"},
      {"BadHeader",
       [](NnxContainerWriter& w) {
         w.Config(kConfigJson);
         w.Header().minor = 9;
       },
       "model header check failed\n"},
      {"ShortRead",
       [](NnxContainerWriter& w) {
         // 500 spaces, 36 characters of JSON and the terminator make the 537 bytes named in the
         // message.
         w.Config(std::string(500, ' ') + kConfigJson);
         w.Last().position = 2000;
         // Lowered to the header's size so that it stays below the truncated file's 2200 bytes.
         // Otherwise the header check could refuse the file before the short read is reached.
         w.Header().model_size = 1792;
         // From 2000 to the new end at 2200 there are 200 bytes, the "actual" count in the
         // message.
         w.TruncateTo(2200);
       },
       "fread node section size error. need:537, actual:200\n"},
      {"ShortKey",
       [](NnxContainerWriter& w) {
         w.Config(kConfigJson);
         // 32 + 16 gives a 48-byte key. It is long enough to encipher with but not the 64 bytes
         // the parser demands.
         w.EncipherWith(qv_test::NnxTestKey().substr(0, 32) + qv_test::NnxTestKey().substr(0, 16));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NnxContainerWriter writer;
    c.knob(writer);
    const std::string path = writer.WriteFile(dir_, std::string(c.name) + ".nnx");
    std::string key = writer.KeyText();
    std::string message = c.message;
    if (message.empty()) {
      // The key text is made from the key the writer really used, so its length is the only thing
      // wrong with it.
      key = qv_test::Base64Encode(writer.key());
      message = "model key size(48) is not 64 bytes\n";
    }
    EXPECT_EQ(Read(path, key), "<null>");
    auto messages = TakeMessages();
    ASSERT_FALSE(messages.empty());
    // Only the last line is compared, as some cases log a more detailed reason before it.
    EXPECT_EQ(messages.back(), message);
    EXPECT_EQ(GlobalInUse().blocks, baseline_.blocks);
  }
}

// The cipher is an XOR with a 64-byte key that repeats over the whole file, so the key index
// depends on the file position and not on the start of the buffer. At phase 60 the first four
// bytes use key bytes 60 to 63 and the fifth uses key byte 0. Both routines are compared with this
// formula, so they cannot agree on the same wrong result unnoticed.
TEST(ModelDecrypt, VectorAndGeneralPathsAgreeForEveryPhaseAndLength) {
  const std::string key = qv_test::NnxTestKey(5);
  const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.data());
  // 16 spare bytes leave room for the start offset: at most 15 + 300 = 315 bytes are touched.
  std::vector<uint8_t> source(300 + 16);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 13 + 1);
  std::vector<uint8_t> vector_out(source.size());
  std::vector<uint8_t> general_out(source.size());
  for (int phase = 0; phase < 64; ++phase) {
    for (uint64_t length = 0; length <= 300; ++length) {
      const int offset = static_cast<int>(length % 16);  // misaligned starts too
      const int64_t position = 64 * 1000 + phase;
      ASSERT_EQ(QVOP::NNX::nnx_model_decrypt(vector_out.data() + offset, length, key_bytes, 64,
                                             source.data() + offset, length, position),
                0);
      ASSERT_EQ(QVOP::NNX::nnx_model_decrypt_general(general_out.data() + offset, length, key_bytes,
                                                     64, source.data() + offset, length, position),
                0);
      for (uint64_t i = 0; i < length; ++i) {
        const uint8_t expected = source[offset + i] ^ key_bytes[(position + i) % 64];
        ASSERT_EQ(vector_out[offset + i], expected) << phase << " " << length << " " << i;
        ASSERT_EQ(general_out[offset + i], expected) << phase << " " << length << " " << i;
      }
    }
  }
  // In place, as the loader calls it.
  std::vector<uint8_t> in_place(source.begin(), source.end());
  // Source and destination are the same buffer. Position 13 makes the key wrap at i = 51, since 13
  // + 51 = 64.
  ASSERT_EQ(QVOP::NNX::nnx_model_decrypt(in_place.data() + 3, 250, key_bytes, 64,
                                         in_place.data() + 3, 250, 13),
            0);
  for (size_t i = 0; i < 250; ++i)
    ASSERT_EQ(in_place[3 + i], static_cast<uint8_t>(source[3 + i] ^ key_bytes[(13 + i) % 64]));
}

TEST(ModelDecrypt, MismatchedSizesOrNegativePositionsTouchNothing) {
  const std::string key = qv_test::NnxTestKey();
  const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.data());
  std::vector<uint8_t> data(200, 0xAB);
  const std::vector<uint8_t> before = data;
  // Both routines share one signature, so one loop covers them. Source and destination are the
  // same buffer here, which makes a write before the refusal visible in the comparison.
  for (auto* decrypt : {&QVOP::NNX::nnx_model_decrypt, &QVOP::NNX::nnx_model_decrypt_general}) {
    EXPECT_EQ(decrypt(data.data(), 200, key_bytes, 64, data.data(), 199, 0), -1);
    EXPECT_EQ(decrypt(data.data(), 200, key_bytes, 64, data.data(), 200, -1), -1);
    EXPECT_EQ(data, before);
  }
}

// Mutated writer images: every result is 0 or negative, nothing crashes
// and nothing stays allocated (asan watches the buffers).
TEST_F(ModelParserTest, RandomMutationsOfValidContainers) {
  const uint32_t seed =
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The seed changes with each run, so it has to be printed; putting the printed number in its
  // place repeats the same sequence of mutations.
  std::printf("RandomMutationsOfValidContainers seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  NnxContainerWriter writer = FullWriter();
  // Drops the fixed position 20000 that FullWriter gave the last engine before the image is built.
  writer.Last().engine_position.reset();
  const std::string image = writer.Build();
  const qv_test::NnxContainerMutator mutator(writer.key(), writer.layout());
  const std::string key_text = writer.KeyText();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int cases = 0;
  // Stops after two seconds or 2000 cases, whichever comes first. The check for more than 20 cases
  // at the end keeps a very slow run from passing almost untested.
  while (std::chrono::steady_clock::now() < deadline && cases < 2000) {
    const std::string mutated = mutator.Mutate(image, random);
    QVModelParser parser;
    const int ret = LoadImage(parser, mutated, key_text);
    ASSERT_LE(ret, 0) << "case " << cases;
    if (ret < 0) {
      // A failed load keeps nothing, before anyone calls destroy.
      ASSERT_EQ(parser.header(), nullptr) << "case " << cases;
      ASSERT_EQ(GlobalInUse().blocks, baseline_.blocks) << "case " << cases;
    }
    // A mutation may leave the container loadable, so destroy() runs in both outcomes and the
    // block count must then be back at the baseline.
    parser.destroy();
    ASSERT_EQ(GlobalInUse().blocks, baseline_.blocks) << "case " << cases;
    ++cases;
  }
  log_->Clear();
  EXPECT_GT(cases, 20);
}

}  // namespace model_parser_test
