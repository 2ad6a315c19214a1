// The flat interface through which the language-model runners reach
// tokenizers and language models. This library carries no implementation:
// every function logs that it is not implemented and returns its failure
// value (null, -1 or nothing), writing nothing through its pointers.
#pragma once

#include "models/model_base.h"

void ruzaRUZ_Init();
void ruzaRUZ_DeInit();
void* ruzaRUZ_LoadFromFile(const char* file_name, void* param);
void ruzaRUZ_Unload(void* handle);
int ruzaRUZ_Run(void* handle, void* task_in, void** task_out);
void* ruzaRUZ_TaskInput_Allocate();
void ruzaRUZ_TaskInput_Deallocate(void* task_in);
int ruzaRUZ_TaskInput_SetPromptTokens(void* task_in, int* tokens, int length);
int ruzaRUZ_TaskInput_SetChatHistory(void* task_in, ruzaRUZ_ChatHistory history[], int length);
int ruzaRUZ_TaskInput_SetMultiModal_ChatHistory(void* task_in,
                                                ruzaRUZ_MultiModal_ChatHistory history[],
                                                int length);
int ruzaRUZ_TaskInput_SetMaxOutputTokens(void* task_in, int max_tokens);
int ruzaRUZ_TaskInput_SetProbabilityType(void* task_in, int type);
int ruzaRUZ_TaskInput_SetVerboseDataFlag(void* task_in, int flag);
void ruzaRUZ_TaskOutput_Deallocate(void* task_out);
const char* ruzaRUZ_TaskOutput_GetResultText(void* task_out);
void* ruzaRUZ_Parameter_Allocate(void);
void ruzaRUZ_Parameter_Deallocate(void* param);
void ruzaRUZ_Parameter_SetTokenizerOnly(void* param, int value);
void ruzaRUZ_Parameter_SetLoadFromFileSync(void* param, int mode);
void ruzaRUZ_Parameter_SetVisionMaxPatchCnt(void* param, int max_cnt);
void ruzaRUZ_Parameter_SetDecoderMaxTokenCnt(void* param, int max_cnt);
void ruzaRUZ_Parameter_SetDeviceId(void* param, int device_id);
int ruzaRUZ_Tokenizer_Encode(void* handle, const char* text, int text_length, int* tokens,
                             int max_token_length, int* real_token_length, int add_special_token,
                             int parse_special);
int ruzaRUZ_Tokenizer_Decode(void* handle, const int* tokens, int token_length, char* text,
                             int max_text_length, int* real_text_length, int skip_special_tokens);
void ruzaRUZ_Parameter_SetLowRankAdapter(void* param, int lora_id, const char* file_name);
int ruzaRUZ_TaskInput_SetLowRankAdapterId(void* task_in, int lora_id);

// The calls the runners make, one entry per function above. By default the
// functions above; a test may install its own table for its scope, so the
// runners can be driven without a working model.
struct RuzaCalls {
  void (*Init)();
  void (*DeInit)();
  void* (*LoadFromFile)(const char*, void*);
  void (*Unload)(void*);
  int (*Run)(void*, void*, void**);
  void* (*TaskInput_Allocate)();
  void (*TaskInput_Deallocate)(void*);
  int (*TaskInput_SetPromptTokens)(void*, int*, int);
  int (*TaskInput_SetChatHistory)(void*, ruzaRUZ_ChatHistory[], int);
  int (*TaskInput_SetMultiModal_ChatHistory)(void*, ruzaRUZ_MultiModal_ChatHistory[], int);
  int (*TaskInput_SetMaxOutputTokens)(void*, int);
  int (*TaskInput_SetProbabilityType)(void*, int);
  int (*TaskInput_SetVerboseDataFlag)(void*, int);
  void (*TaskOutput_Deallocate)(void*);
  const char* (*TaskOutput_GetResultText)(void*);
  void* (*Parameter_Allocate)();
  void (*Parameter_Deallocate)(void*);
  void (*Parameter_SetTokenizerOnly)(void*, int);
  void (*Parameter_SetLoadFromFileSync)(void*, int);
  void (*Parameter_SetVisionMaxPatchCnt)(void*, int);
  void (*Parameter_SetDecoderMaxTokenCnt)(void*, int);
  void (*Parameter_SetDeviceId)(void*, int);
  int (*Tokenizer_Encode)(void*, const char*, int, int*, int, int*, int, int);
  int (*Tokenizer_Decode)(void*, const int*, int, char*, int, int*, int);
  void (*Parameter_SetLowRankAdapter)(void*, int, const char*);
  int (*TaskInput_SetLowRankAdapterId)(void*, int);
};

// The table in force.
const RuzaCalls& Ruza();
// The table of the functions above.
const RuzaCalls& RuzaPlaceholderCalls();
// Installs `calls` (null: the functions above) and returns the table it
// replaces. Not for use while a runner is working.
const RuzaCalls* InstallRuzaCalls(const RuzaCalls* calls);
