/*
 * Turns numeric codes into names by two look-ups: the function code picks a table, and the
 * sub-function code picks the name in it. Building the combined table calls the two single ones,
 * so both are complete before they are copied.
 */
#include "engine/sub_func_name_tables.h"

// The map comes back const, so operator[] does not compile on it: use find or at. Code 16 is not
// listed, so find gives end() and at throws std::out_of_range.
const SubFuncNameTable& WaterSubFuncNameMap() {
  static const SubFuncNameTable names = {
      {0, "QVIVS_ALG_SUB_FUNC_WATER_UNKNOW"},
      {1, "QVIVS_ALG_SUB_FUNC_WATER_FLOTAGE"},
      {2, "QVIVS_ALG_SUB_FUNC_WATER_GAGE"},
      {3, "QVIVS_ALG_SUB_FUNC_WATER_GATE"},
      {4, "QVIVS_ALG_SUB_FUNC_WATER_BOAT"},
      {5, "QVIVS_ALG_SUB_FUNC_WATER_WAVE"},
      {6, "QVIVS_ALG_SUB_FUNC_WATER_SEWAGE"},
      {7, "QVIVS_ALG_SUB_FUNC_WATER_FLOTAGE_OS"},
      {8, "QVIVS_ALG_SUB_FUNC_WATER_NOGAGE_OS"},
      {9, "QVIVS_ALG_SUB_FUNC_WATER_SUMP_OS"},
      {10, "QVIVS_ALG_SUB_FUNC_WATER_GAGE_CUSTOM"},
      {11, "QVIVS_ALG_SUB_FUNC_WATER_GAGE_SUMP"},
      {12, "QVIVS_ALG_SUB_FUNC_WATER_COLOR"},
      {13, "QVIVS_ALG_SUB_FUNC_WATER_VELOCITY"},
      {14, "QVIVS_ALG_SUB_FUNC_WATER_COLOR_ABNORMAL"},
      {15, "QVIVS_ALG_SUB_FUNC_WATER_FOAM"},
  };
  return names;
}

const SubFuncNameTable& TextSubFuncNameMap() {
  static const SubFuncNameTable names = {
      {0, "QVIVS_ALG_SUB_FUNC_TEXT_UNKNOW"},
      {1, "QVIVS_ALG_SUB_FUNC_TEXT_NATURE"},
      {2, "QVIVS_ALG_SUB_FUNC_TEXT_ID_CARD"},
      {3, "QVIVS_ALG_SUB_FUNC_TEXT_LED"},
      {4, "QVIVS_ALG_SUB_FUNC_TEXT_LCD"},
      {5, "QVIVS_ALG_SUB_FUNC_TEXT_STAFF_NUMBER"},
      {6, "QVIVS_ALG_SUB_FUNC_TEXT_TRAFFIC_CASE"},
      {7, "QVIVS_ALG_SUB_FUNC_TEXT_VEHICLE_ID_NUMBER"},
      {8, "QVIVS_ALG_SUB_FUNC_TEXT_PERSON_NUMBER"},
      {9, "QVIVS_ALG_SUB_FUNC_TEXT_CAR_BODY"},
      {10, "QVIVS_ALG_SUB_FUNC_TEXT_OSD_TIME"},
      {11, "QVIVS_ALG_SUB_FUNC_TEXT_DRIVING_LICENSE"},
      {12, "QVIVS_ALG_SUB_FUNC_TEXT_VEHICLE_LICENSE"},
      {13, "QVIVS_ALG_SUB_FUNC_TEXT_VIN_CODE"},
      {14, "QVIVS_ALG_SUB_FUNC_TEXT_PLATE_NUM_SELECTION"},
      {15, "QVIVS_ALG_SUB_FUNC_TEXT_OBJECT_NUMBER"},
  };
  return names;
}

// Function 9 with sub-function 2 leads to "QVIVS_ALG_SUB_FUNC_TEXT_ID_CARD". Function 2 has no
// entry, so check the outer look-up before using its result for the inner one.
const FuncNameTable& FuncSubFuncNameMap() {
  // Copies of the two tables, not references to them.
  static const FuncNameTable functions = {
      {1, WaterSubFuncNameMap()},
      {9, TextSubFuncNameMap()},
  };
  return functions;
}

// Same shape as the function table, so a reader can search both alike; here find gives end() for
// any scene.
const FuncNameTable& SceneSubSceneNameMap() {
  static const FuncNameTable scenes;
  return scenes;
}
