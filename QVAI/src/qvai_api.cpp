/*
 * Exports a C control entry point that answers every call with -1.
 */
#include "qvai.h"

extern "C" {

int QVAI_Control(qvai_interface_tag*, int, void*) { return -1; }
}
