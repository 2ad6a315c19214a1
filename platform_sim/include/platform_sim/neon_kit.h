/* The NEON arithmetic kit of the target, as the ARM kernels use it: element
 * type conversion (plain and scaled) and element-wise add and weighted add,
 * each on a 2-D block given by its width in elements, its height in rows,
 * the addresses of the first elements and the row strides in bytes.
 *
 * Calls return nothing and check nothing: the caller passes blocks that lie
 * inside its buffers. A call whose types are not among its own (see each
 * function) or whose width or height is not above 0 writes nothing. Nothing
 * past each row's last element is written. Results do not depend on the
 * addresses' alignment. Thread-safe: calls keep no state apart from the test
 * log of sim_control.h. */
#ifndef PLATFORM_SIM_NEON_KIT_H
#define PLATFORM_SIM_NEON_KIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Element types, numbered as the base codes of the matrices that use them. */
typedef enum {
  NEON_KIT_8U = 0,
  NEON_KIT_8S = 1,
  NEON_KIT_16U = 2,
  NEON_KIT_16S = 3,
  NEON_KIT_32S = 4,
  NEON_KIT_32F = 5
} neon_kit_type_e;

typedef struct {
  int32_t width;  /* elements per row */
  int32_t height; /* rows */
} neon_kit_size_t;

/* Converts every element of the block between two different types: integers
 * saturate into the destination's range; 32F values lose their fraction
 * toward zero and saturate (NaN gives 0, infinities the range's ends);
 * 32S into 32F rounds to the nearest float. Equal types are no pair of the
 * kit. */
void neon_kit_convert(neon_kit_size_t size, neon_kit_type_e src_type, const void* src,
                      size_t src_stride, neon_kit_type_e dst_type, void* dst, size_t dst_stride);

/* Every element becomes v * alpha + beta, any pair of types including equal
 * ones: alpha and beta are rounded to single precision, v is converted to
 * single precision, the product is rounded and then the sum. Integer
 * destinations take the result as neon_kit_convert takes a 32F value. */
void neon_kit_convert_scaled(neon_kit_size_t size, neon_kit_type_e src_type, const void* src,
                             size_t src_stride, neon_kit_type_e dst_type, void* dst,
                             size_t dst_stride, double alpha, double beta);

/* dst = a + b. 32F: one rounding. 32S: saturating. dst may be a or b. */
void neon_kit_add_f32(neon_kit_size_t size, const float* a, size_t a_stride, const float* b,
                      size_t b_stride, float* dst, size_t dst_stride);
void neon_kit_add_s32(neon_kit_size_t size, const int32_t* a, size_t a_stride, const int32_t* b,
                      size_t b_stride, int32_t* dst, size_t dst_stride);

/* dst = alpha * a + beta * b + gamma, in single precision with alpha, beta
 * and gamma rounded to it: both products rounded, then their sum, then the
 * sum with gamma. 32S: a and b converted to single precision (nearest), the
 * result rounded to the nearest integer with halves away from zero and
 * saturated. dst may be a or b. */
void neon_kit_weighted_add_f32(neon_kit_size_t size, const float* a, size_t a_stride, double alpha,
                               const float* b, size_t b_stride, double beta, double gamma,
                               float* dst, size_t dst_stride);
void neon_kit_weighted_add_s32(neon_kit_size_t size, const int32_t* a, size_t a_stride,
                               double alpha, const int32_t* b, size_t b_stride, double beta,
                               double gamma, int32_t* dst, size_t dst_stride);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_SIM_NEON_KIT_H */
