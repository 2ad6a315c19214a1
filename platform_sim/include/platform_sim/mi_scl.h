/* Hardware scaler of the media-SDK stand-in: device open and close. */
#ifndef PLATFORM_SIM_MI_SCL_H
#define PLATFORM_SIM_MI_SCL_H

#include <stdint.h>

#include "platform_sim/mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MI_SCL_DEVICE_ID 3

typedef struct MI_SCL_DevAttr_s {
  uint32_t u32PortMask; /* recorded */
  uint32_t au32Reserved[3];
} MI_SCL_DevAttr_t;

/* Only device 3 exists; a second create without destroy fails. */
int32_t MI_SCL_CreateDevice(uint32_t dev, const MI_SCL_DevAttr_t* attr);
int32_t MI_SCL_DestroyDevice(uint32_t dev);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_SIM_MI_SCL_H */
