/*
 * Answers each language-model call with a log line and a failure value, and holds the switch that
 * decides which functions callers reach. Code that goes through Ruza() follows one shared atomic
 * pointer to a table of function pointers, which starts at the table built from the functions
 * here. InstallRuzaCalls swaps that pointer; calling a ruzaRUZ_ function by name bypasses it. The
 * functions keep no state between calls, so they need no particular order.
 */
#include "models/ruza_interface.h"

#include <atomic>

#include "engine/ox_log.h"

namespace {

// The prototype is passed as an argument, not as the format, so its characters are printed as they
// stand. Each caller spells its text by hand; change it together with the signature.
void NotImplemented(const char* prototype) { OX_LOGE("%s is not implemented!\n", prototype); }

}  // namespace

void ruzaRUZ_Init() { NotImplemented("void ruzaRUZ_Init()"); }

void ruzaRUZ_DeInit() { NotImplemented("void ruzaRUZ_DeInit()"); }

void* ruzaRUZ_LoadFromFile(const char*, void*) {
  NotImplemented("void *ruzaRUZ_LoadFromFile(const char *file_name, void *param)");
  return nullptr;
}

void ruzaRUZ_Unload(void*) { NotImplemented("void ruzaRUZ_Unload(void *handle)"); }

// `*task_out` keeps whatever it held before, so a caller must check for -1 before using it.
int ruzaRUZ_Run(void*, void*, void**) {
  NotImplemented("int ruzaRUZ_Run(void *handle, void *task_in, void **task_out)");
  return -1;
}

void* ruzaRUZ_TaskInput_Allocate() {
  NotImplemented("void *ruzaRUZ_TaskInput_Allocate()");
  return nullptr;
}

void ruzaRUZ_TaskInput_Deallocate(void*) {
  NotImplemented("void ruzaRUZ_TaskInput_Deallocate(void *task_in)");
}

int ruzaRUZ_TaskInput_SetPromptTokens(void*, int*, int) {
  NotImplemented("int ruzaRUZ_TaskInput_SetPromptTokens(void *task_in, int *tokens, int length)");
  return -1;
}

int ruzaRUZ_TaskInput_SetChatHistory(void*, ruzaRUZ_ChatHistory[], int) {
  NotImplemented(
      "int ruzaRUZ_TaskInput_SetChatHistory(void *task_in, ruzaRUZ_ChatHistory history[], int "
      "length)");
  return -1;
}

int ruzaRUZ_TaskInput_SetMultiModal_ChatHistory(void*, ruzaRUZ_MultiModal_ChatHistory[], int) {
  NotImplemented(
      "int ruzaRUZ_TaskInput_SetMultiModal_ChatHistory(void *task_in, "
      "ruzaRUZ_MultiModal_ChatHistory history[], int length)");
  return -1;
}

int ruzaRUZ_TaskInput_SetMaxOutputTokens(void*, int) {
  NotImplemented("int ruzaRUZ_TaskInput_SetMaxOutputTokens(void *task_in, int max_tokens)");
  return -1;
}

int ruzaRUZ_TaskInput_SetProbabilityType(void*, int) {
  NotImplemented("int ruzaRUZ_TaskInput_SetProbabilityType(void *task_in, int type)");
  return -1;
}

int ruzaRUZ_TaskInput_SetVerboseDataFlag(void*, int) {
  NotImplemented("int ruzaRUZ_TaskInput_SetVerboseDataFlag(void *task_in, int flag)");
  return -1;
}

void ruzaRUZ_TaskOutput_Deallocate(void*) {
  NotImplemented("void ruzaRUZ_TaskOutput_Deallocate(void *task_out)");
}

// The result is null, not an empty text, so test it before building a std::string from it.
const char* ruzaRUZ_TaskOutput_GetResultText(void*) {
  NotImplemented("const char *ruzaRUZ_TaskOutput_GetResultText(void *task_out)");
  return nullptr;
}

void* ruzaRUZ_Parameter_Allocate(void) {
  NotImplemented("void *ruzaRUZ_Parameter_Allocate(void)");
  return nullptr;
}

void ruzaRUZ_Parameter_Deallocate(void*) {
  NotImplemented("void ruzaRUZ_Parameter_Deallocate(void *param)");
}

void ruzaRUZ_Parameter_SetTokenizerOnly(void*, int) {
  NotImplemented("void ruzaRUZ_Parameter_SetTokenizerOnly(void *param, int value)");
}

void ruzaRUZ_Parameter_SetLoadFromFileSync(void*, int) {
  NotImplemented("void ruzaRUZ_Parameter_SetLoadFromFileSync(void *param, int mode)");
}

void ruzaRUZ_Parameter_SetVisionMaxPatchCnt(void*, int) {
  NotImplemented("void ruzaRUZ_Parameter_SetVisionMaxPatchCnt(void *param, int max_cnt)");
}

void ruzaRUZ_Parameter_SetDecoderMaxTokenCnt(void*, int) {
  NotImplemented("void ruzaRUZ_Parameter_SetDecoderMaxTokenCnt(void *param, int max_cnt)");
}

void ruzaRUZ_Parameter_SetDeviceId(void*, int) {
  NotImplemented("void ruzaRUZ_Parameter_SetDeviceId(void *param, int device_id)");
}

// `*real_token_length` is left as it was, so the count means nothing after -1.
int ruzaRUZ_Tokenizer_Encode(void*, const char*, int, int*, int, int*, int, int) {
  NotImplemented(
      "int ruzaRUZ_Tokenizer_Encode(void *handle, const char *text, int text_length, int *tokens, "
      "int max_token_length, int *real_token_length, int add_special_token, int parse_special)");
  return -1;
}

int ruzaRUZ_Tokenizer_Decode(void*, const int*, int, char*, int, int*, int) {
  NotImplemented(
      "int ruzaRUZ_Tokenizer_Decode(void *handle, const int *tokens, int token_length, char *text, "
      "int max_text_length, int *real_text_length, int skip_special_tokens)");
  return -1;
}

// With no return value, the log line is the only sign that the adapter was not set.
void ruzaRUZ_Parameter_SetLowRankAdapter(void*, int, const char*) {
  NotImplemented(
      "void ruzaRUZ_Parameter_SetLowRankAdapter(void *param, int lora_id, const char *file_name)");
}

int ruzaRUZ_TaskInput_SetLowRankAdapterId(void*, int) {
  NotImplemented("int ruzaRUZ_TaskInput_SetLowRankAdapterId(void *task_in, int lora_id)");
  return -1;
}

namespace {

// Entries are matched by position and must follow the member order of RuzaCalls. Several
// neighbours share a signature, such as the three setters from SetMaxOutputTokens on, so swapping
// them would still compile but call the wrong function. A member added at the end without an entry
// here would be null.
const RuzaCalls kPlaceholderCalls = {
    ruzaRUZ_Init,
    ruzaRUZ_DeInit,
    ruzaRUZ_LoadFromFile,
    ruzaRUZ_Unload,
    ruzaRUZ_Run,
    ruzaRUZ_TaskInput_Allocate,
    ruzaRUZ_TaskInput_Deallocate,
    ruzaRUZ_TaskInput_SetPromptTokens,
    ruzaRUZ_TaskInput_SetChatHistory,
    ruzaRUZ_TaskInput_SetMultiModal_ChatHistory,
    ruzaRUZ_TaskInput_SetMaxOutputTokens,
    ruzaRUZ_TaskInput_SetProbabilityType,
    ruzaRUZ_TaskInput_SetVerboseDataFlag,
    ruzaRUZ_TaskOutput_Deallocate,
    ruzaRUZ_TaskOutput_GetResultText,
    ruzaRUZ_Parameter_Allocate,
    ruzaRUZ_Parameter_Deallocate,
    ruzaRUZ_Parameter_SetTokenizerOnly,
    ruzaRUZ_Parameter_SetLoadFromFileSync,
    ruzaRUZ_Parameter_SetVisionMaxPatchCnt,
    ruzaRUZ_Parameter_SetDecoderMaxTokenCnt,
    ruzaRUZ_Parameter_SetDeviceId,
    ruzaRUZ_Tokenizer_Encode,
    ruzaRUZ_Tokenizer_Decode,
    ruzaRUZ_Parameter_SetLowRankAdapter,
    ruzaRUZ_TaskInput_SetLowRankAdapterId,
};

// Never null: it starts at the default table, and InstallRuzaCalls replaces null with that table.
// Ruza() relies on this when it dereferences without a check.
std::atomic<const RuzaCalls*> g_calls{&kPlaceholderCalls};

}  // namespace

// Acquire pairs with the release in InstallRuzaCalls, so a thread that sees a new table also sees
// the contents written before it was installed. A reference already obtained stays on the old
// table after a swap.
const RuzaCalls& Ruza() { return *g_calls.load(std::memory_order_acquire); }

const RuzaCalls& RuzaPlaceholderCalls() { return kPlaceholderCalls; }

// Only the pointer is stored, so `calls` must outlive its time in force. The exchange reads and
// replaces in one step; passing the result back restores the earlier table. From the default
// state, installing `&t` returns the default table, and installing null next returns `&t`.
const RuzaCalls* InstallRuzaCalls(const RuzaCalls* calls) {
  return g_calls.exchange(calls != nullptr ? calls : &kPlaceholderCalls,
                          std::memory_order_acq_rel);
}
