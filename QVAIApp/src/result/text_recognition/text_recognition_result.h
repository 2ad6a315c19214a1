// The text-result operator: the last operator of the text graph. For every
// picture it turns the outputs of the detection, recognition, sub-function,
// text-understanding and event operators into one text result, taken from
// a pool of preallocated result slots, and hands it on through the output
// "detect_result". A slot goes back to the pool when the last holder of its
// result lets go.
#pragma once

#include <cstdint>
#include <memory>

#include "adapter/text_recognition/log_throttle.h"
#include "calculator/operator_registry.h"
#include "qvivs_sdk_osa_que.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

namespace text_recognition_result {

constexpr const char* kMemHandleName = "text_recognition_result";
constexpr const char* kQueueName = "text_recognition_result_que";
// Size words of the result records as the host reads them (the 32-bit
// target's layouts).
constexpr uint32_t kResultSizeWord = 156;
constexpr uint32_t kObjSizeWord = 148;
constexpr uint32_t kTextSizeWord = 256;
// Category of the operator's own interface in the dependency answer.
constexpr uint32_t kOwnCategory = 9;

// One operator instance. Nothing in it changes after create; the queue and
// the memory handle lock themselves. Results in flight keep the instance
// alive, so its pool outlives a destroy that comes before their release.
struct ResultHndl {
  ~ResultHndl();

  qvivs_sdk_utils_mem_hdl memHandle = nullptr;
  qvivs_sdk_osa_que_hdl que_hndl_result_ = nullptr;
  qvivs_detect_result_tag* slots = nullptr;  // depth slots, one block
  std::shared_ptr<void> mem_owner;
  std::shared_ptr<void> que_owner;
  int32_t depth = 0;
  // The empty-result-queue warning, met on every packet while the host
  // holds every slot.
  text_adapter::LogThrottle empty_que_warning;
  // Cleared by destroy; every result holder keeps another reference.
  std::shared_ptr<ResultHndl> self;
};

// Fills `ops` with the operator's table and returns it.
qvpipe::OperatorFunc* text_recognition_result_get_ops(qvpipe::OperatorFunc* ops);

int32_t BUSINESS_TextRecognition_Result_Init();
int32_t BUSINESS_TextRecognition_Result_Create(void** handle, void* create_param);
int32_t BUSINESS_TextRecognition_Result_Control(void* handle, int32_t cmd, void* param);
// inputs and outputs: std::vector<qvpipe::OperatorDataMap>, one map per
// picture, aligned by index.
int32_t BUSINESS_TextRecognition_Result_Process(void* handle, void* inputs, void* outputs);
int32_t BUSINESS_TextRecognition_Result_Destroy(void* handle);

// A cleared result slot in a holder that releases it. Waits without limit
// while every slot is in use.
std::shared_ptr<qvivs_detect_result_tag> TextRecognition_GetResultPtr(ResultHndl* hndl);
// Frees what the result owns (objects, alerts, their objects and texts);
// 0, or the first failing free's code.
int32_t TextRecognition_ResultMemFree(qvivs_sdk_utils_mem_hdl memHndl,
                                      qvivs_detect_result_tag* result);

// Fill functions: each fills the result only while it holds neither
// objects nor alerts and the record has content. 0, or -1 when memory for
// the result could not be had (the result then stays empty).
int32_t TextRecognition_FillOdResult(qvivs_sdk_utils_mem_hdl memHandle,
                                     const qvpipe_output_od_t* od_out,
                                     qvivs_detect_result_tag* result);
int32_t TextRecognition_FillOcResult(qvivs_sdk_utils_mem_hdl memHandle,
                                     const qvpipe_output_oc_t* oc_out,
                                     qvivs_detect_result_tag* result);
int32_t TextRecognition_FillOcrResult(qvivs_sdk_utils_mem_hdl memHandle,
                                      const qvpipe_output_func_ocr_t* func_out,
                                      qvivs_detect_result_tag* result);
int32_t TextRecognition_FillTuResult(qvivs_sdk_utils_mem_hdl memHandle,
                                     const qvpipe_output_tu_t* tu_out,
                                     qvivs_detect_result_tag* result);
int32_t TextRecognition_FillTbaResult(qvivs_sdk_utils_mem_hdl memHandle,
                                      const qvpipe_event_t* tba_out,
                                      qvivs_detect_result_tag* result);

}  // namespace text_recognition_result
