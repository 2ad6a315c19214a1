// Colour-space details of packed RGB destinations (placeholder: the lookup
// tables are not built yet).
#include "scaler_context.h"
#include "scaler_services.h"

int scaler_set_colorspace(scaler_context_t* c, const int[4], int, const int[4], int, int, int,
                          int) {
  if (!scaler_is_packed_rgb(c->dst_format)) return -1;
  scaler_log(c, kScalerLogError, "not yet implemented\n");
  return 0;
}
