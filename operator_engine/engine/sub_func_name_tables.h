// Constant name tables of the analysis functions and their sub-functions.
// Each table is built on its first use (so readers in other units' static
// initialisers find it complete) and only read afterwards, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Sub-function code to name.
using SubFuncNameTable = std::unordered_map<int32_t, std::string>;
// Function (or scene) code to the name table of its sub-functions.
using FuncNameTable = std::unordered_map<int32_t, SubFuncNameTable>;

// Water-monitoring sub-functions, codes 0 to 15.
const SubFuncNameTable& WaterSubFuncNameMap();
// Text-recognition sub-functions, codes 0 to 15.
const SubFuncNameTable& TextSubFuncNameMap();
// Function 1 (water) and 9 (text), each a copy of its table above.
const FuncNameTable& FuncSubFuncNameMap();
// Scene to sub-scene names: holds no entries, so every scene falls back.
const FuncNameTable& SceneSubSceneNameMap();
