/*
 * Replaces the detector class of each object with an alarm type code and copies the rest of the
 * object unchanged. The pairs are kept in a constant table, from which a lookup map is built on
 * first use. Process asks that map for each object; one without an entry is passed on with code 0
 * rather than dropped.
 */
#include <cstring>

#include "ocr_func_log.h"
#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

namespace {

struct TypeCodePair {
  int32_t type;
  int32_t code;
};

// Detector class -> alarm type code. Classes 118, 617, 832 and 833 have none.
constexpr TypeCodePair kTypeCodePairs[] = {
    {1, 0x0410},   {2, 0x0310},   {3, 0x0320},   {4, 0x6100},   {5, 0x6101},   {6, 0x6102},
    {7, 0x5100},   {8, 0x3200},   {9, 0x0420},   {10, 0x0400},  {11, 0x6109},  {12, 0x6103},
    {13, 0x6104},  {14, 0x6107},  {15, 0x6106},  {16, 0x6105},  {17, 0x0400},

    {100, 0x4100}, {101, 0x4120}, {102, 0x4110}, {103, 0x4131}, {104, 0x4140}, {105, 0x4150},
    {106, 0x4120}, {107, 0x4110}, {108, 0x4172}, {109, 0x2240}, {110, 0x4140}, {111, 0x4131},
    {112, 0x4150}, {113, 0x4160}, {114, 0x4175}, {115, 0x4171}, {116, 0x4130}, {117, 0x4170},
    {119, 0x4176},

    {200, 0x4400}, {201, 0x4410}, {202, 0x4410}, {203, 0x4410}, {204, 0x4430}, {205, 0x4420},
    {206, 0x4361}, {207, 0x4360}, {208, 0x4331}, {209, 0x4410}, {210, 0x4333}, {211, 0x4411},
    {212, 0x4412}, {213, 0x4413}, {214, 0x4414},

    {300, 0x2100}, {301, 0x2120}, {302, 0x2140}, {303, 0x2110}, {304, 0x2161}, {305, 0x2162},
    {306, 0x2150}, {307, 0x2160}, {308, 0x2152}, {309, 0x2151}, {310, 0x2164}, {311, 0x2100},
    {312, 0x2100}, {313, 0x2163}, {314, 0x2165}, {315, 0x2166}, {316, 0x2167}, {317, 0x2100},
    {318, 0x2100},

    {400, 0x4200}, {401, 0x4210}, {402, 0x4210}, {403, 0x4214}, {404, 0x4212}, {405, 0x4213},
    {406, 0x4211}, {407, 0x4220}, {408, 0x4250}, {409, 0x4250}, {410, 0x4230}, {411, 0x4240},
    {412, 0x4320}, {413, 0x4210}, {414, 0x4250}, {415, 0x226B}, {416, 0x226A}, {417, 0x4330},
    {418, 0x4340}, {419, 0x4320},

    {500, 0x4310}, {501, 0x4350}, {502, 0x4370}, {503, 0x4370}, {504, 0x4380}, {505, 0x4371},
    {506, 0x4310}, {507, 0x4390},

    {600, 0x2200}, {601, 0x2250}, {602, 0x2210}, {603, 0x2230}, {604, 0x2220}, {605, 0x2260},
    {606, 0x2271}, {607, 0x2261}, {608, 0x2200}, {609, 0x2200}, {610, 0x2210}, {611, 0x2262},
    {612, 0x2268}, {613, 0x226D}, {614, 0x2263}, {615, 0x2267}, {616, 0x2264}, {618, 0x2270},
    {619, 0x2265}, {620, 0x4174},

    {700, 0x2300}, {701, 0x2310}, {702, 0x2320}, {703, 0x2330}, {704, 0x2340}, {705, 0x3100},
    {706, 0x226C}, {707, 0x2343}, {708, 0x2341}, {709, 0x2345}, {710, 0x2346},

    {800, 0x0200}, {801, 0x0210}, {802, 0x0230}, {803, 0x0220}, {804, 0x0260}, {805, 0x0270},
    {806, 0x0280}, {807, 0x0283}, {808, 0x029D}, {809, 0x0284}, {810, 0x0282}, {811, 0x0286},
    {812, 0x0200}, {813, 0x029E}, {814, 0x0285}, {815, 0x0281}, {816, 0x0293}, {817, 0x0294},
    {818, 0x029B}, {819, 0x0200}, {820, 0x0200}, {821, 0x0200}, {822, 0x0240}, {823, 0x0200},
    {824, 0x0288}, {825, 0x0279}, {826, 0x0271}, {827, 0x029A}, {828, 0x0272}, {829, 0x0291},
    {830, 0x029C}, {831, 0x0287}, {834, 0x02A0}, {835, 0x029A}, {836, 0x0261},

    {900, 0x0100}, {901, 0x0110}, {902, 0x0140}, {903, 0x0120}, {904, 0x0130}, {905, 0x0150},
    {906, 0x0100}, {907, 0x0100}, {908, 0x0100}, {909, 0x0100}, {910, 0x0100}, {911, 0x0160},
    {912, 0x0100}, {913, 0x0100}, {914, 0x0100}, {915, 0x0161}, {916, 0x0162},
};

// Stops the build when a row is lost or added by accident, so a deliberate change to the table has
// to change this number too. It checks the count alone, not the values.
static_assert(sizeof(kTypeCodePairs) / sizeof(kTypeCodePairs[0]) == 181, "type code pairs");

}  // namespace

// The map is built once, on the first call, and C++ guarantees that this happens only once even
// when threads call together. The returned reference stays valid until the program ends. emplace
// keeps the first entry for a key, so a second row with the same type would have no effect.
const std::unordered_map<int32_t, int32_t>& XrayTypeCodeMap() {
  static const std::unordered_map<int32_t, int32_t> map = [] {
    std::unordered_map<int32_t, int32_t> made;
    for (const TypeCodePair& pair : kTypeCodePairs) made.emplace(pair.type, pair.code);
    return made;
  }();
  return map;
}

int SubfuncXrayObjTypemap::Process(const qvpipe::OperatorDataMap& input,
                                   qvpipe::OperatorDataMap& output) {
  const std::unordered_map<int32_t, int32_t>& codes = XrayTypeCodeMap();
  const qvpipe_output_od_t* in = nullptr;
  qvpipe_output_od_t* out = nullptr;
  const int ret = StartOdFrame(input, output, &in, &out);
  if (ret != 0) return ret;
  XrayObjectWriter writer(out, max_obj_num_);
  for (int32_t i = 0; i < InputCount(*in); ++i) {
    const qvpipe_od_object_t& object = in->objects[i];
    // Stays 0 when the lookup fails. Class 3 gives 0x0320, while 617 has no row and leaves as 0.
    // Several classes can share a code, as 10 and 17 both give 0x0400, so the class cannot be
    // recovered from the output.
    int32_t code = 0;
    const auto found = codes.find(object.sub_type);
    if (found != codes.end()) {
      code = found->second;
    } else {
      OCR_FUNC_LOGW("get unknown type %d, set as unknown type!\n", object.sub_type);
    }
    qvpipe_od_object_t* slot = writer.Next();
    // A full output ends the loop; the objects after this point are left out.
    if (slot == nullptr) break;
    // The whole object is copied first and sub_type replaced afterwards; the other way round the
    // copy would undo the code. The copy is shallow, so attr_array in the output points at the
    // same attributes as in the input.
    std::memcpy(slot, &object, sizeof(object));
    slot->sub_type = code;
  }
  return 0;
}

}  // namespace subfunc_xray
