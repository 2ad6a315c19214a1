// The ini loader behind the configuration handle: any file bytes, then
// queries of every item type for the keys the file itself names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_cfg.h"

namespace {

std::vector<std::string> IniSeeds() {
  return {
      "[board]\nchip = sgm33x\nnpu_mem = 16777216\n",
      "; comment\n# other\n[Sensor0]\nwidth=1920\nheight = 1080\nname = \"cam a\"\n"
      "[sensor1]\nwidth=1280\n",
      "[long]\nvalue = 1 \\\n 2 \\\n 3\nbig = 9223372036854775807\nneg = -1\n",
      "[a]\n=\n[]\nkey\n[b\nx=y\n",
  };
}

// Keys written as "key =" in the file, and the first section's name.
void NamesOf(const std::string& text, std::vector<std::string>* keys, std::string* section) {
  size_t pos = 0;
  while (pos < text.size() && keys->size() < 8) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] == '[' && section->empty()) {
      *section = line.substr(
          1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) {
      size_t last = eq;
      while (last > 0 && line[last - 1] == ' ') --last;
      keys->push_back(line.substr(0, last));
    }
    pos = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(IniSeeds());
  // Started once: every iteration deletes the handle it made.
  return QVIVS_SDK_Init() == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qv_fuzz::WriteScratch("fuzz.ini", data, size);
  qvivs_sdk_utils_cfg_create_s prm{path.c_str()};
  qvivs_sdk_utils_cfg_hdl hdl = nullptr;
  if (QVIVS_SDK_Utils_Cfg_Create(&hdl, &prm) != 0) return 0;
  std::vector<std::string> keys;
  std::string section;
  NamesOf(std::string(reinterpret_cast<const char*>(data), size), &keys, &section);
  keys.push_back("width");
  for (const std::string& key : keys) {
    for (const char* prefix : {"", section.c_str()}) {
      for (int type = 0; type <= 3; ++type) {
        qvivs_sdk_utils_cfg_item_s item;
        std::memset(&item, 0, sizeof(item));
        item.section = prefix;
        item.key = key.c_str();
        item.item_type = type;
        if (QVIVS_SDK_Utils_Cfg_Get(hdl, &item) == 0 && type == QVIVS_SDK_UTILS_CFG_ITEM_STRING) {
          // The text must stay readable until the handle goes.
          volatile size_t length = std::strlen(item.value.str);
          (void)length;
        }
      }
    }
  }
  QVIVS_SDK_Utils_Cfg_Delete(hdl);
  return 0;
}
