// Transforms between 2-D point sets on the plain unit: a small estimation
// framework (RANSAC over model callbacks, a Levenberg-Marquardt solver), the
// homography, affine and partial affine models, and the EstimateTransform
// and PerspectiveTransform kernels.
#pragma once

#include <stdint.h>

#include <Eigen/Dense>
#include <vector>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace algutils {

struct Point2f {
  float x;
  float y;
};
static_assert(sizeof(Point2f) == 8, "a point is two floats");

// ---- Estimation framework ----------------------------------------------------

// Finds a model mapping m1 onto m2 (paired by index) and its inlier mask.
// Not deleted through this base.
template <typename T1, typename T2>
class Estimator {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Models from the given pairs, one after another in `models`; their
    // count (0: degenerate pairs).
    virtual int fitModels(const std::vector<T1>& m1, const std::vector<T2>& m2,
                          std::vector<double>& models) = 0;
    // Per pair the squared distance between the model's image of m1[i] and
    // m2[i]; `errors` resized to the pair count.
    virtual void measureErrors(const std::vector<T1>& m1, const std::vector<T2>& m2,
                               const std::vector<double>& model, std::vector<float>& errors) = 0;
    // Whether a random subset of `count` pairs may be fitted.
    virtual bool acceptSubset(const std::vector<T1>& m1, const std::vector<T2>& m2, int count) = 0;
  };
  virtual void bindCallback(Callback* callback) = 0;
  // True when a model was found: `model` holds it, `mask` 1 per inlier.
  virtual bool estimate(const std::vector<T1>& m1, const std::vector<T2>& m2,
                        std::vector<double>& model, std::vector<uint8_t>& mask) = 0;

 protected:
  ~Estimator() = default;
};

// The glibc-compatible generator a RANSAC run draws from: the sequence of
// rand() after srand(seed), on private state, so that concurrent runs do
// not disturb each other or the process's generator.
class RansacRandom {
 public:
  explicit RansacRandom(uint32_t seed);
  int32_t Next();  // 0 to 2^31 - 1

 private:
  int32_t state_[31];
  int front_;
  int rear_;
};

// RANSAC with an adaptive iteration count; every run draws the same subsets
// for the same input.
template <typename T1, typename T2>
class RANSACEstimator : public Estimator<T1, T2> {
 public:
  using Callback = typename Estimator<T1, T2>::Callback;
  void bindCallback(Callback* callback) override { this->callback = callback; }
  bool estimate(const std::vector<T1>& m1, const std::vector<T2>& m2, std::vector<double>& model,
                std::vector<uint8_t>& mask) override;

  Callback* callback = nullptr;
  int32_t subsetSize = 0;      // pairs per random subset
  double inlierThreshold = 0;  // largest distance of an inlier
  double confidence = 0;       // in (0, 1)
  int32_t maxIters = 0;        // iteration limit

  // The adaptive iteration count: the iterations that find an all-inlier
  // subset with probability p when a fraction `outliers` is wrong; at most
  // `limit`.
  static int UpdateIterations(double p, double outliers, int subset, int limit);
};

// Levenberg-Marquardt refinement of a model's parameters.
template <typename T1, typename T2>
class LMSolver {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Residuals (x then y per pair) and, when `jacobian` is given, their
    // derivatives; false for a wrong parameter count, unequal sets or no
    // residual vector.
    virtual bool evaluate(const std::vector<T1>& m1, const std::vector<T2>& m2,
                          const std::vector<double>& params, std::vector<double>* residuals,
                          Eigen::MatrixXd* jacobian) = 0;
  };
  // The iterations done; minus that count when the limit was reached; -1
  // when an evaluation failed (params unchanged). Prints a trace on
  // standard output every `printEvery` iterations when it is not 0.
  int minimize(const std::vector<T1>& m1, const std::vector<T2>& m2, std::vector<double>& params);

  Callback* callback = nullptr;
  double stepTolerance = 0;
  double residualTolerance = 0;
  int32_t iterationLimit = 0;
  int32_t printEvery = 0;
};

using PointEstimator = Estimator<Point2f, Point2f>;
using PointRefiner = LMSolver<Point2f, Point2f>;

// ---- Models --------------------------------------------------------------------

// h0..h8 with (u, v, 1) ~ H (x, y, 1), h8 = 1.
class HomographyEstimatorCallback : public PointEstimator::Callback {
 public:
  int fitModels(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                std::vector<double>& models) override;
  void measureErrors(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                     const std::vector<double>& model, std::vector<float>& errors) override;
  // No triple with the last point collinear in either set; with 4 pairs the
  // four triangles keep (or all flip) their orientation.
  bool acceptSubset(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                    int count) override;
};

// m0..m5 with u = m0 x + m1 y + m2, v = m3 x + m4 y + m5.
class Affine2DEstimatorCallback : public PointEstimator::Callback {
 public:
  int fitModels(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                std::vector<double>& models) override;
  void measureErrors(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                     const std::vector<double>& model, std::vector<float>& errors) override;
  bool acceptSubset(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                    int count) override;
};

// Rotation, uniform scale and translation: (a, -b, tx, b, a, ty).
class AffinePartial2DEstimatorCallback : public Affine2DEstimatorCallback {
 public:
  int fitModels(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                std::vector<double>& models) override;
};

class HomographyRefineCallback : public PointRefiner::Callback {
 public:
  bool evaluate(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                const std::vector<double>& params, std::vector<double>* residuals,
                Eigen::MatrixXd* jacobian) override;  // h0..h7
};

class Affine2DRefineCallback : public PointRefiner::Callback {
 public:
  bool evaluate(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                const std::vector<double>& params, std::vector<double>* residuals,
                Eigen::MatrixXd* jacobian) override;  // m0..m5
};

class AffinePartial2DRefineCallback : public PointRefiner::Callback {
 public:
  bool evaluate(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                const std::vector<double>& params, std::vector<double>* residuals,
                Eigen::MatrixXd* jacobian) override;  // a, b, tx, ty
};

// ---- Operations ------------------------------------------------------------------

// The elements of a 32FC2 matrix in index order, read access declared.
std::vector<Point2f> Matrix2VecBase(void* matrix);
// Writes values (or mask bytes) into a matrix in index order: 32F as
// floats, 64F as doubles, mask bytes into other types as the first byte of
// each element. A length other than the element count: Warning "Size
// mismatch!\n" and nothing written.
void Vec2MatrixBase(const std::vector<double>& values, void* matrix);
void Vec2MatrixBase(const std::vector<uint8_t>& mask, void* matrix);

// The three estimators: 0 when M (and the mask when given) were written,
// -1 otherwise (M and mask unwritten). `param` is the caller's copy with
// the defaults still to fill.
int EstimateHomograhpy(void* src, void* dst, void* mask, void* M,
                       qvivs_alg_utils_estimate_transform_param_tag param);
int EstimateAffine2D(void* src, void* dst, void* mask, void* M,
                     qvivs_alg_utils_estimate_transform_param_tag param);
int EstimateAffinePartial2D(void* src, void* dst, void* mask, void* M,
                            qvivs_alg_utils_estimate_transform_param_tag param);

// The EstimateTransform kernel: the estimator of param->type. 0 or -1; a
// model that is not finite is refused (-1). `self` is not used.
int32_t EstimateTransform_c(IAlgUtils& self, void* src, void* dst, void* mask, void* M,
                            const qvivs_alg_utils_estimate_transform_param_tag* param);

// The PerspectiveTransform kernel: every point of src[i] through M[i] into
// dst[i] (homogeneous division; a weight within 2^-23 of zero gives the
// zero point). Returns 0. `self` is not used.
int32_t PerspectiveTransform_c(IAlgUtils& self, void* const* src, uint32_t num, void* const* M,
                               void** dst);

}  // namespace algutils
