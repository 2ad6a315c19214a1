// "SUBFUNC_GESEA_EX2": a colour-sorting exercise. Six coloured concave
// objects stand on a board next to bars that start empty; the trainee puts
// each coloured bar beside the concave object of its colour. After the
// empty start layout has been seen, every frame judges per concave colour
// whether the bars near it are right, and a colour settles once more than
// ten equal verdicts gather within one 20-frame window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "subfunc_gesea/subfunc_gesea.h"

namespace subfunc_gesea {

class SubfuncGESEAEX2 : public SubfuncGESEA {
 public:
  static constexpr int32_t kConcaveLabel = 177;
  static constexpr int32_t kBarLabel = 183;
  static constexpr int32_t kEmptyBar = 0x938a77;
  static constexpr int32_t kNoColour = 0xf7f1e1;
  static constexpr int32_t kRed = 0x0000ff;
  static constexpr int32_t kYellow = 0x00ffff;
  static constexpr int32_t kWhite = 0xffffff;
  static constexpr int32_t kBlack = 0;
  static constexpr int32_t kGreen = 0x00ff00;
  static constexpr int32_t kBlue = 0xff0000;

  SubfuncGESEAEX2();
  ~SubfuncGESEAEX2() override;

  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

 protected:
  using ColourTable = std::map<int32_t, int32_t>;

  void ResetExercise();
  void LayoutCensus(const qvpipe_output_od_t* od);
  void MatchColours(const qvpipe_output_od_t* od);
  void WriteOutput(qvpipe_output_medical_teaching_t* out);
  std::string ColourName(int32_t colour) const;
  void DumpTable(const char* name, const ColourTable& table) const;

  ColourTable current_;
  ColourTable final_;
  ColourTable miss_;
  ColourTable right_;
  ColourTable error_;
  std::map<int32_t, std::string> colour_names_;
  std::vector<int32_t> result_order_;  // the result list's colours, in order
  ColourTable result_colours_;
  int32_t origin_width_ = 0;
  int32_t origin_height_ = 0;
  int32_t frame_count_ = 0;
  int32_t is_empty_ = 0;
  int32_t layout_filled_ = 0;
  int32_t empty_layout_frames_ = 0;
  int32_t filled_layout_frames_ = 0;
};

}  // namespace subfunc_gesea
