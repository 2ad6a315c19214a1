// The sub-function registry: the name an operator configuration gives in
// "alg_name" to a factory of the sub-function class. It is filled by the
// static registration objects of the module's translation unit
// (ocr_func.cpp), one line per class, before any entry point can be called,
// and read by the module's create entry. It is the only way a sub-function
// object comes into being.
//
// A new class joins by one line in ocr_func.cpp:
//   const RegisterSubfuncClass kRegisterXrayCutbag("SUBFUNC_XRAY_CUTBAG",
//       &MakeSubfunc<subfunc_xray::SubfuncXrayCutbag>);
// with a key of kSubfuncClassKeys.
#pragma once

#include <map>
#include <string>

#include "func_base.h"

// Makes a new sub-function object, or returns null.
using SubfuncFactory = FuncBase* (*)();

// Every key a sub-function class is registered under, in registration
// order. Keys compare as byte strings, case-sensitive.
constexpr const char* const kSubfuncClassKeys[] = {
    "SUBFUNC_XRAY_CUTBAG",
    "SUBFUNC_XRAY_FRAME",
    "SUBFUNC_XRAY_TRACK",
    "SUBFUNC_XRAY_OBJ_NMS",
    "SUBFUNC_XRAY_OBJ_MERGE",
    "SUBFUNC_XRAY_OBJ_FILTER",
    "SUBFUNC_XRAY_OBJ_TYPEMAP",
    "SUBFUNC_XRAY_OBJ2ATTR",
    "SUBFUNC_XRAY_MAINBODY_RES_FILTER",
    "SUBFUNC_XRAY_FC_RES_FILTER",
    "SUBFUNC_XRAY_SCALE_DET",
    "SUBFUNC_XRAY_LIQUID_FINDAB",
    "SUBFUNC_XRAY_IMPENETRABLE",
    "SUBFUNC_XRAY_HISTORY_OBJ_FILTER",
    "SUBFUNC_XRAY_MASK_ALIGN_EN",
    "SUBFUNC_XRAY_IMFUSION",
    "SUBFUNC_REGION_PERCENT",
    "SUBFUNC_POLYGON",
    "SUBFUNC_SELECT_BOX",
    "SUBFUNC_BOX_POSTPROC",
    "SUBFUNC_COMMONBELT",
    "SUBFUNC_COMMONBELT_EDA",
    "SUBFUNC_FEATUREWARPPER",
    "SUBFUNC_FEATUREMATCH",
    "SUBFUNC_MOTIONSENSE",
    "SUBFUNC_IQA",
    "SUBFUNC_GESEA",
    "SUBFUNC_GESEA_EX2",
    "SUBFUNC_GESEA_EX3",
    "SUBFUNC_GESEA_EX4",
    "SUBFUNC_XCODE",
    "SUBFUNC_BOARDWRITING",
    "SUBFUNC_LOGISTIC_FENCE",
    "SUBFUNC_LOGISTIC_PARK_FUSE",
    "SUBFUNC_AISC_SPLIT_FEAT",
    "SUBFUNC_AISC_STRATEGY",
};

// The process-wide map, made on first use (thread-safe) and kept until
// process exit. Written only during static initialisation (and by tests
// before they start threads); read afterwards by any thread.
std::map<std::string, SubfuncFactory>& SubfuncClassMap();

// The factory registered under `key`, or null; never inserts.
SubfuncFactory FindSubfuncFactory(const std::string& key);

// A static registration object: stores `factory` under `key`; a key
// registered twice keeps the later factory.
class RegisterSubfuncClass {
 public:
  RegisterSubfuncClass(const std::string& key, SubfuncFactory factory);
};

// The factory of class T: a new T as a FuncBase. A throwing constructor
// frees the allocation and the exception passes on (the create entry
// catches it).
template <typename T>
FuncBase* MakeSubfunc() {
  return new T();
}
