// The recognition tests' fixture: the end-to-end fixture with the platform
// in strict coherence, the test sub-function registered, a handle over the
// recognition graph and pictures with rendered lines in device memory; at
// the end no func_out record, device block or coherence violation is left.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"
#include "vds_text_e2e_fixture.h"
#include "vds_text_recognition_stack.h"

namespace vds_rec {

// One text object as the host saw it.
struct SeenLine {
  qv_test::TextBox rect;
  int32_t attr_num = 0;
  int32_t text_len = 0;
  std::string text;
  uint32_t related_box[4] = {};
};

struct SeenResult {
  int32_t camera = -1;
  bool picture_matches = false;
  int32_t obj_num = -1;
  std::vector<SeenLine> lines;
};

class VdsTextRecognitionTest : public vds_e2e::VdsTextE2eTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Init, SetCfgFile, GetCap, CreateHandle in pixels, both callbacks and
  // camera 0's post-process callback. `wide`: the graph for wide pictures,
  // fed LongLineScenes() instead of RecognitionScenes().
  void OpenRecognition(bool wide = false);
  // Camera `camera`'s pictures: the scene table `rounds` times.
  void MakePictures(int32_t camera, int rounds);
  const std::vector<TextScene>& Scenes() const;
  const TextScene& SceneOf(int32_t index) const;
  // What the host reads of a result.
  SeenResult See(const qvivs_detect_result_tag& result) const;
  // Feeds `cameras` cameras' pictures, `rounds` of the scene table each,
  // from a host thread per camera, one picture per call, and checks what
  // comes back (the recognition test's own).
  void ReadBack(int32_t cameras, int rounds);
  // Which of `scene`'s lines `rect` is the grown box of (lines.size(): none).
  static size_t LineAt(const TextScene& scene, const qv_test::TextBox& rect);

  bool wide_ = false;
  std::unique_ptr<OcrFuncOperator> func_;
  std::vector<std::unique_ptr<DevicePicture>> pictures_[2];
};

}  // namespace vds_rec
