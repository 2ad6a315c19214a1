// What the dual-energy X-ray sub-functions share: the per-machine resize
// list of an update file (command 4009), the mapping of a resized picture
// row back onto the energy picture, the material value of two energies,
// the frames of a "multidata_out" input and the lookup of stream records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "records/qvivs_text_records.h"
#include "records/qvvis_pic_v2.h"

namespace subfunc_xray {

constexpr int32_t kXrayResizeBlockRows = 64;
constexpr int kXrayEnergyStreamError = -2;

// `value` limited to low..high (high wins when high < low).
inline int32_t XrayClamp(int64_t value, int32_t low, int32_t high) {
  const int64_t raised = value < low ? low : value;
  return static_cast<int32_t>(raised > high ? high : raised);
}

// One 64-row block of the energy picture: the rows of the resized picture
// it became and the running sum of those rows up to this block.
struct XrayResizeEntry {
  int32_t length;
  int32_t end;
};

// What an update file leaves behind: the path it was read from and the
// resize list.
struct XrayResizeConfig {
  std::string path;
  std::vector<XrayResizeEntry> list;
};

// What a file that cannot be opened does to the loaded list.
enum class XrayUnopenableFile { kKeepList, kClearList };

// The text after the last "." of `path`; without one, "<tag> config file is
// none <path>!" (error) and empty text.
std::string XrayFileExtension(const std::string& path, const char* tag);

// Command 4009: `param` is a qvivs_xray_text_t naming a ".json" file whose
// "ImEffect"."Resize"."resize_list" integers become the list. Other
// extensions, a null record or path change nothing. A file that cannot be
// opened logs "<tag> can not open config file <path>!" and follows `rule`;
// a parse error or a missing member leaves the list empty. Lines carry
// `tag`; one call at a time per config.
void LoadXrayResizeConfig(const void* param, const char* tag, XrayUnopenableFile rule,
                          XrayResizeConfig* config);

// The resize list of a JSON text (empty when a member is missing or not of
// its type; elements that are not integers are skipped); false on a parse
// error.
bool ParseXrayResizeList(const std::string& text, std::vector<XrayResizeEntry>* list);

// The energy row of resized row `y`: the first block k (from 0) whose end
// exceeds y gives 64 (k + 1) - (64 / length_k) (end_k - y) in single
// precision. False (row 0) when no block's end exceeds y or that block has
// no rows.
bool XrayEnergyRow(const std::vector<XrayResizeEntry>& list, int32_t y, float* row);

// The material value of plane samples a (high energy) and b (low energy):
// R = ln(b / 65360.000000001) / (ln(a / 65280.000000001) + 1e-9) rounded to
// single precision, then 4.685 exp(0.6783 R) - 659600 exp(-9.815 R).
double XrayMaterialValue(double a, double b);
// The tensor plane of a material value: 0 when not above 0 (NaN too),
// v / 30 below 30, else 1.
float XrayMaterialPlane(double value);

// The material plane of 16-bit samples without a logarithm per sample and
// without exponentials away from the ramp 0 < v < 30; matches
// XrayMaterialPlane(XrayMaterialValue(a, b)) within 1e-6. The tables are
// built once per process, on first use from any thread.
float XrayMaterialPlaneFast(uint16_t a, uint16_t b);

// The frames of a "multidata_out" record: its num_frame entries (0 for a
// negative count or no entry array), each a picture record in `payload`;
// null for an entry without one or an index out of range.
int32_t XrayInputFrameCount(const qvivs_input_tag& input);
qvvis_pic_v2_t* XrayInputFrame(const qvivs_input_tag& input, int32_t index);

// The records of a frame's streams, by the key part after the last ".":
// `records[i]` gets the record of the one stream of `names[i]` (null when
// absent); several streams of a name give -2 after the line naming them. A key
// without "." warns "input_type_name [%s] format wrong." and is skipped;
// another name logs "input_type_name not supported" and gives -2.
int FindXrayInputs(const qvpipe::OperatorDataMap& input, const std::vector<std::string>& names,
                   std::vector<void*>* records);
// Likewise for the outputs, which all must be `name` ("output_type_name [%s]
// not supported", -2, otherwise); `record` gets the last one or null.
int FindXrayOutput(const qvpipe::OperatorDataMap& output, const char* name, void** record);

}  // namespace subfunc_xray
