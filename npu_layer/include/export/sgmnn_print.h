// Every line the SoC layer prints (its log lines, switch lists, profile and debug
// prints) goes through one print function. A sink replaces standard output, so
// tests and hosts can capture the exact texts.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Receives one complete printed text (colour sequences and newlines included).
typedef void (*sgmnn_print_sink_t)(const char* text, void* ctx);

// Installs a sink (null restores standard output). Calls to the sink are
// serialised; the sink must not print through the SoC layer itself.
void SGMNN_SetPrintSink(sgmnn_print_sink_t sink, void* ctx);

#ifdef __cplusplus
}
#endif
