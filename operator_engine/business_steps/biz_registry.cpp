/*
 * Holds the table of business-step class names and answers whether a given name is in it. The
 * lookup works on the strings alone: it neither creates a step nor asks the registry whether one
 * is registered.
 */
#include "business_steps/biz_registry.h"

#include <cstring>

// The number of names must equal kBizStepClassCount. A surplus name does not compile, but a
// missing one leaves a null pointer at the end, which IsBizStepClassName would pass to strcmp.
const char* const kBizStepClassNames[kBizStepClassCount] = {
    "Biz2RDODGAGE",         "Biz2RDODSCALEMARK",     "BizADDFEATINFO",
    "BizAISCFEFILTER",      "BizBELTOPTICALFLOW",    "BizBOXFILTER",
    "BizBOXMERGE",          "BizBOXSHUNT",           "BizBOXSPLIT",
    "BizBOXTOPN",           "BizCHARFILTERGESEA",    "BizCLASSCORRECTION",
    "BizCLASSFILTER",       "BizCLIPGLFEATSPLIT",    "BizFORMLOCATION",
    "BizFORMPOSITION",      "BizGRID",               "BizIMGAUG",
    "BizL2NORM",            "BizLLMENTIREOBJ",       "BizLLMENTIREWENSOUTU",
    "BizLLMTRANSLATE",      "BizMASKTYPEMAP",        "BizMT4ATTRSTRING",
    "BizMTANGLECOMPLETE",   "BizMTATTRSINT32",       "BizMTATTRSTRING",
    "BizMTSTRCOMPLETE",     "BizMULTILABELTYPEMAP",  "BizOBJLAYER",
    "BizOSDBOX",            "BizPASSANALYSIS",       "BizREGIONMASKFILTER",
    "BizROIADJUSTCENTER",   "BizROICROP",            "BizROIEXPAND",
    "BizROIEXPANDRATE",     "BizROIEXPANDSQUAREIN",  "BizROIEXPANDSQUAREOUT",
    "BizROIFILTER",         "BizROIFILTERGAGE",      "BizROISORT",
    "BizROISPLIT",          "BizRULETOROI",          "BizSALMONCOUNT",
    "BizSCENEFILTER",       "BizSERVICETYPE",        "BizSIGNALAMPFILTER",
    "BizSIGNALCENTRALIZE",  "BizSIGNALPREPROCESS",   "BizSKIPFRAME",
    "BizTABLEANALYSIS",     "BizTEXTCONCAT",         "BizTEXTENCODE",
    "BizTEXTSHUNT",         "BizTEXTSPLITCONCAT",    "BizTEXTTABLEPROCESS",
    "BizTEXTTOKENIZER",     "BizTYPEFILTER",         "BizTYPEMAP",
    "BizTYPEMAPAISC",       "BizTYPEMAPATTRSINT",    "BizTYPEMAPATTRSTRING",
    "BizUNETCOORD",         "BizUNICODE2STRING",     "BizVISUALPROMPTCOLLECT",
    "BizWATERMODELRECHECK", "BizWORDSSENSITY",       "BizXRAYLIQUIDMAP",
    "BizXRAYLIQUIDOC",      "BizXRAYMASKREPAIR",     "BizXRAYTHRESHSWITCH",
    "BizXRAYYOLOSEGLIQUID", "BizZSPARSE",
};

// Scans from front to back, so the answer does not depend on the table's order. The whole name
// must match, case included: "BizGRID" is found, "BizGrid" is not. Null is answered first because
// strcmp may not be given it.
bool IsBizStepClassName(const char* name) {
  if (name == nullptr) return false;
  for (const char* known : kBizStepClassNames) {
    if (std::strcmp(known, name) == 0) return true;
  }
  return false;
}
