// Transforms between point sets on the plain unit (see Geometry_c.h).
#include "algutils/Geometry_c.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>

#include "alg_module_log.h"
#include "algutils/element_access.h"
#include "qvop_matrix.h"

namespace algutils {

namespace geometry_plain {

// The source name that GEOMETRY_PLAIN_WARN hands to the log along with the function name.
const char kGeometryFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/Geometry_c";

#define GEOMETRY_PLAIN_WARN(function, ...)                                                    \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING, ::algutils::geometry_plain::kGeometryFile, \
             (function), __VA_ARGS__)

// This is 2 to the power -52, the gap between 1 and the next double. It serves as the "practically
// zero" bound in the solver and the homography code.
constexpr double kDoubleEpsilon = 2.220446049250313e-16;
// This is 2 to the power -23, the float counterpart. It scales the collinearity bound and is the
// tolerance Refine gives the solver.
constexpr double kFloatEpsilon = 1.1920928955078125e-07;

}  // namespace geometry_plain

// ---- Random draws ------------------------------------------------------------

// The additive feedback generator behind the C library's rand(): 31 words
// seeded by a linear congruence, then 310 draws discarded.
RansacRandom::RansacRandom(uint32_t seed) : front_(3), rear_(0) {
  // A zero seed would make every word of the recurrence below zero, and the generator would then
  // return nothing but zeros.
  if (seed == 0) seed = 1;
  int32_t word = static_cast<int32_t>(seed);
  state_[0] = word;
  for (int i = 1; i < 31; ++i) {
    // Schrage's split computes 16807 * word mod 2147483647 without leaving 32 bits: 127773 and
    // 2836 are the quotient and remainder of 2147483647 / 16807. With seed 1, state_[1] becomes
    // 16807. A negative result is brought back into range by adding the modulus once.
    const int32_t hi = word / 127773;
    const int32_t lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    state_[i] = word;
  }
  for (int i = 0; i < 310; ++i) Next();
}

// Adds the word at rear_ into the word at front_ and returns the sum without its lowest bit, so
// the result is never negative and can be reduced with % directly. The sum is taken unsigned
// because it is meant to wrap, and signed overflow would be undefined.
int32_t RansacRandom::Next() {
  const uint32_t value =
      static_cast<uint32_t>(state_[front_]) + static_cast<uint32_t>(state_[rear_]);
  state_[front_] = static_cast<int32_t>(value);
  // The two positions stay three apart around the 31 words, so at most one of them wraps in a
  // call. When front_ goes from 30 to 0, rear_ goes from 27 to 28 and needs no check.
  if (++front_ >= 31) {
    front_ = 0;
    ++rear_;
  } else if (++rear_ >= 31) {
    rear_ = 0;
  }
  return static_cast<int32_t>(value >> 1);
}

// ---- RANSAC --------------------------------------------------------------------

template <typename T1, typename T2>
int RANSACEstimator<T1, T2>::UpdateIterations(double p, double outliers, int subset, int limit) {
  // Returns how many draws are needed to hit at least one outlier-free subset with probability p:
  // log(1 - p) / log(1 - (1 - outliers)^subset). For p = 0.99, half the points outliers and
  // subsets of 4, that is log(0.01) / log(0.9375), about 71.4, so 71.
  p = std::min(std::max(p, 0.0), 1.0);
  outliers = std::min(std::max(outliers, 0.0), 1.0);
  // The floor keeps the logarithm finite when p is 1.
  double num = std::max(1.0 - p, DBL_MIN);
  double den = 1.0 - pow(1.0 - outliers, subset);
  // Without outliers the denominator is 0: any subset is good, and a limit of 0 ends the caller's
  // loop after the current pass.
  if (den < DBL_MIN) return 0;
  num = log(num);
  den = log(den);
  // With nothing but outliers den is log(1) = 0, which must not become a divisor. The second test
  // compares by multiplication, so a quotient at or above the limit is never formed and the limit
  // can only shrink.
  if (den >= 0 || -num >= limit * (-den)) return limit;
  return static_cast<int>(round(num / den));
}

// Repeatedly fits models to random minimal subsets, counts over all pairs how many fall within the
// threshold, and keeps the model with the largest count. The model returned is the one fitted to
// its subset; refitting on the inliers is left to the caller.
template <typename T1, typename T2>
bool RANSACEstimator<T1, T2>::estimate(const std::vector<T1>& m1, const std::vector<T2>& m2,
                                       std::vector<double>& model, std::vector<uint8_t>& mask) {
  const int n = static_cast<int>(m1.size());
  const int s = subsetSize;
  if (callback == nullptr || !(confidence > 0 && confidence < 1) || n < s || s < 1 ||
      static_cast<int>(m2.size()) != n)
    return false;
  // With exactly as many pairs as a subset needs there is nothing to draw, so one fit decides.
  // Only entries added to the mask are set to 1, so a caller wanting all ones passes an empty
  // mask, as the estimators below do.
  if (n == s) {
    if (callback->fitModels(m1, m2, model) < 1) return false;
    if (static_cast<int>(mask.size()) < n) mask.resize(static_cast<size_t>(n), 1);
    return true;
  }
  mask.resize(static_cast<size_t>(n), 0);
  std::vector<uint8_t> work(static_cast<size_t>(n), 0);
  std::vector<uint8_t> best_mask(static_cast<size_t>(n), 0);
  int best = 0;
  // At least one pass is made, even when maxIters is zero or negative.
  int limit = std::max(maxIters, 1);
  // A fixed seed per run: the same input draws the same subsets.
  RansacRandom random(4294967295u);
  std::vector<T1> sub1(static_cast<size_t>(s));
  std::vector<T2> sub2(static_cast<size_t>(s));
  std::vector<int> drawn(static_cast<size_t>(s));
  std::vector<double> models;
  std::vector<double> one;
  std::vector<float> errors;
  // The callbacks report squared distances, so the threshold is squared once here instead of
  // taking a root per point: 3 becomes 9.
  const float threshold = static_cast<float>(inlierThreshold * inlierThreshold);
  // The limit is read again on each pass, because a better model found inside the loop lowers it.
  for (int k = 0; k < limit; ++k) {
    bool accepted = false;
    // One iteration may throw away up to 10000 subsets before giving up. Only rejected draws are
    // counted, and an accepted one ends the loop.
    for (int rejected = 0; rejected < 10000 && !accepted;) {
      for (int i = 0; i < s; ++i) {
        int index;
        // Draws again while the index already occurs among the first i entries, so a subset never
        // holds the same pair twice. This terminates because n is larger than s at this point.
        do {
          index = random.Next() % n;
        } while (std::find(drawn.begin(), drawn.begin() + i, index) != drawn.begin() + i);
        drawn[static_cast<size_t>(i)] = index;
        sub1[static_cast<size_t>(i)] = m1[static_cast<size_t>(index)];
        sub2[static_cast<size_t>(i)] = m2[static_cast<size_t>(index)];
      }
      accepted = callback->acceptSubset(sub1, sub2, s);
      if (!accepted) ++rejected;
    }
    // If no usable subset turns up in the first iteration, the estimate fails. Later on, the
    // search merely stops and the best model so far is used.
    if (!accepted) {
      if (k == 0) return false;
      break;
    }
    const int count = callback->fitModels(sub1, sub2, models);
    if (count <= 0) continue;
    // A callback may return several candidate models one after another in a single vector. The
    // total length divided by the count gives the size of each.
    const size_t length = models.size() / static_cast<size_t>(count);
    for (int j = 0; j < count; ++j) {
      one.assign(models.begin() + static_cast<ptrdiff_t>(j * length),
                 models.begin() + static_cast<ptrdiff_t>((j + 1) * length));
      callback->measureErrors(m1, m2, one, errors);
      int inliers = 0;
      for (int i = 0; i < n; ++i) {
        // A NaN error compares false: an outlier.
        work[static_cast<size_t>(i)] = errors[static_cast<size_t>(i)] <= threshold ? 1 : 0;
        inliers += work[static_cast<size_t>(i)];
      }
      // A model must beat the best count so far and also cover at least s pairs. On a tie the
      // earlier model stays.
      if (inliers > std::max(best, s - 1)) {
        model = one;
        // Swapping avoids a copy. The old contents left in work do no harm, since the scoring loop
        // overwrites all n entries for the next model.
        std::swap(work, best_mask);
        best = inliers;
        // The outlier share of the new best model sets the new limit: 50 inliers among 100 pairs
        // give 0.5, which at confidence 0.99 and s = 4 brings a limit of 2000 down to 71.
        limit = UpdateIterations(confidence, static_cast<double>(n - inliers) / n, s, limit);
      }
    }
  }
  // best stays 0 when no model reached s inliers; the mask is then emptied along with the false
  // result.
  if (best > 0) {
    mask = best_mask;
    return true;
  }
  mask.clear();
  return false;
}

// ---- Levenberg-Marquardt ----------------------------------------------------------

template <typename T1, typename T2>
int LMSolver<T1, T2>::minimize(const std::vector<T1>& m1, const std::vector<T2>& m2,
                               std::vector<double>& params) {
  using geometry_plain::kDoubleEpsilon;
  // The work is done on a copy of the parameters, and params is written only at the end, so a
  // return of -1 leaves the caller's values as they were.
  const int n = static_cast<int>(params.size());
  std::vector<double> x = params;
  std::vector<double> r, rd;
  Eigen::MatrixXd jacobian;
  // The first evaluation must yield one Jacobian row per residual and one column per parameter,
  // since the products below rely on those shapes.
  if (callback == nullptr || !callback->evaluate(m1, m2, x, &r, &jacobian) ||
      static_cast<Eigen::Index>(r.size()) != jacobian.rows() || jacobian.cols() != n)
    return -1;
  // This is a view over the vector's storage, not a copy, so the result must be used before that
  // vector is resized or destroyed.
  auto as_vector = [](const std::vector<double>& values) {
    return Eigen::Map<const Eigen::VectorXd>(values.data(),
                                             static_cast<Eigen::Index>(values.size()));
  };
  // These are the normal equations: a is J^T J and v is J^T r, half the gradient of the squared
  // residual sum s.
  Eigen::MatrixXd a = jacobian.transpose() * jacobian;
  Eigen::VectorXd v = jacobian.transpose() * as_vector(r);
  // The damping weights are taken once from the starting point and stay the same when a is rebuilt
  // after an accepted step.
  const Eigen::VectorXd diagonal = a.diagonal();
  double s = as_vector(r).squaredNorm();
  if (printEvery != 0) {
    printf("%s\n", std::string(84, '*').c_str());
    printf("\titr\tnfJ\t\tSUM(r^2)\t\tx\t\tdx\t\tl\t\tlc\n");
    printf("%s\n", std::string(84, '*').c_str());
  }
  // Counts evaluations for the printed table and has no influence on the iteration.
  int nfj = 2;
  int iter = 0;
  double lambda = 1;
  // lc is the cut-off below which damping is dropped altogether. With the starting values, the
  // first good step halves lambda from 1 to 0.5, which is under 0.75, so it becomes 0.
  double lc = 0.75;
  for (;;) {
    // Solves (a + lambda * diag) d = v. A large lambda gives a short, cautious step, while 0 gives
    // the plain Gauss-Newton step. The step is subtracted from x, as v points uphill.
    Eigen::MatrixXd damped = a;
    damped.diagonal() += lambda * diagonal;
    const Eigen::VectorXd d = damped.fullPivLu().solve(v);
    std::vector<double> xd(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) xd[static_cast<size_t>(i)] = x[static_cast<size_t>(i)] - d(i);
    // The trial point needs residuals only; the Jacobian is computed later, if the step is
    // accepted.
    if (!callback->evaluate(m1, m2, xd, &rd, nullptr) || rd.size() != r.size()) return -1;
    const double sd = as_vector(rd).squaredNorm();
    // ds = d . (2v - a d) is the decrease of the squared sum that the linear model predicts. gain
    // is the real decrease divided by it, so a value near 1 means the model describes the function
    // well here.
    const Eigen::VectorXd t = -(a * d) + 2 * v;
    const double ds = d.dot(t);
    const double gain = fabs(ds) > kDoubleEpsilon ? (s - sd) / ds : s - sd;
    // The prediction held, so damping is relaxed.
    if (gain > 0.75) {
      lambda /= 2;
      if (lambda < lc) lambda = 0;
    } else if (gain < 0.25) {
      const double u = d.dot(v);
      double nu = fabs(u) > kDoubleEpsilon ? (sd - s) / u : sd - s;
      nu = std::min(std::max(nu + 2, 2.0), 10.0);
      // Zero cannot be grown by multiplying, so damping restarts from the inverse of the largest
      // diagonal entry of a^-1, which also becomes the new cut-off. Halving nu makes the first
      // factor after the restart lie between 1 and 5.
      if (lambda == 0) {
        double largest = kDoubleEpsilon;
        if (n == 0) {
          lambda = lc = 4503599627370496.0;  // 2^52
        } else {
          const Eigen::MatrixXd inverse = a.partialPivLu().inverse();
          for (int i = 0; i < n; ++i) largest = std::max(largest, fabs(inverse(i, i)));
          lambda = lc = 1 / largest;
        }
        nu /= 2;
      }
      lambda *= nu;
    }
    // Only a step that lowers the sum is taken. Otherwise x, r, a, v and s keep their values, and
    // the next pass solves the same system with the changed lambda.
    if (sd < s) {
      nfj += 2;
      x = xd;
      if (!callback->evaluate(m1, m2, x, &r, &jacobian)) return -1;
      a = jacobian.transpose() * jacobian;
      v = jacobian.transpose() * as_vector(r);
      s = sd;
    } else {
      nfj += 1;
    }
    ++iter;
    // Stops at the iteration limit, when the largest step component is below stepTolerance, or
    // when the largest residual of the current x is below residualTolerance. The step counts even
    // if it was rejected.
    const bool stop = iter >= iterationLimit || d.template lpNorm<Eigen::Infinity>() < stepTolerance ||
                      as_vector(r).template lpNorm<Eigen::Infinity>() < residualTolerance;
    if (printEvery != 0 && (stop || iter % printEvery == 0 || iter == 1))
      printf("%c%10d %10d %15.4e %16.4e %17.4e %16.4e %17.4e\n", stop ? '*' : ' ', iter, nfj, s,
             n > 0 ? x[0] : 0.0, n > 0 ? d(0) : 0.0, lambda, lc);
    if (stop) break;
  }
  // x is the best point reached, and it is stored even when the iteration limit ended the loop.
  // That case returns -iter, so a negative result other than -1 does not by itself mean that
  // params is unchanged.
  params = x;
  return iter == iterationLimit ? -iter : iter;
}

// The template bodies live in this source file, so other translation units can link only to the
// instantiations named here. Another pair of point types needs its own line.
template class RANSACEstimator<Point2f, Point2f>;
template class LMSolver<Point2f, Point2f>;

// ---- Models ------------------------------------------------------------------------

namespace geometry_plain {

// A collinear triple containing the last point of the subset.
bool HasCollinearTriple(const std::vector<Point2f>& points, int count) {
  // Earlier points are paired up and each pair is tested together with the last one. Fewer than
  // three points give no pair, so the answer is false.
  const int last = count - 1;
  for (int j = 1; j < last; ++j) {
    const float dx1 = points[static_cast<size_t>(j)].x - points[static_cast<size_t>(last)].x;
    const float dy1 = points[static_cast<size_t>(j)].y - points[static_cast<size_t>(last)].y;
    for (int k = 0; k < j; ++k) {
      const float dx2 = points[static_cast<size_t>(k)].x - points[static_cast<size_t>(last)].x;
      const float dy2 = points[static_cast<size_t>(k)].y - points[static_cast<size_t>(last)].y;
      // The cross product of the two difference vectors is zero when the three points lie on a
      // line. For (0,0), (1,1) and (2,2) it is (-1)(-2) - (-2)(-1) = 0. A point equal to the last
      // one also gives 0 and counts as collinear.
      const double cross = static_cast<double>(dy1) * dx2 - static_cast<double>(dy2) * dx1;
      // The tolerance grows with the coordinate differences, so rounding in the float inputs is
      // treated alike for small and large coordinates.
      const double bound =
          kFloatEpsilon * (fabs(static_cast<double>(dx1)) + fabs(static_cast<double>(dy1)) +
                           fabs(static_cast<double>(dx2)) + fabs(static_cast<double>(dy2)));
      if (fabs(cross) <= bound) return true;
    }
  }
  return false;
}

// The sign gives the turning direction of a, b, c: (0,0), (1,0), (0,1) gives 1, and swapping the
// last two points gives -1. The operands are widened to double before subtracting.
double DoubledArea(const Point2f& a, const Point2f& b, const Point2f& c) {
  return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
         (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
}

}  // namespace geometry_plain

// Direct linear transform from m1 to m2. Both sets are centred and scaled, the 9 coefficients are
// found as the unit vector minimising the algebraic error, and the scaling is then undone. It
// takes any number of pairs, so it fits both the minimal subsets and the full inlier set.
int HomographyEstimatorCallback::fitModels(const std::vector<Point2f>& m1,
                                           const std::vector<Point2f>& m2,
                                           std::vector<double>& models) {
  using geometry_plain::kDoubleEpsilon;
  const size_t n = std::min(m1.size(), m2.size());
  if (n == 0) return 0;
  double cmx = 0, cmy = 0, cMx = 0, cMy = 0;
  for (size_t i = 0; i < n; ++i) {
    cmx += m2[i].x;
    cmy += m2[i].y;
    cMx += m1[i].x;
    cMy += m1[i].y;
  }
  cmx /= n;
  cmy /= n;
  cMx /= n;
  cMy /= n;
  double smx = 0, smy = 0, sMx = 0, sMy = 0;
  for (size_t i = 0; i < n; ++i) {
    smx += fabs(m2[i].x - cmx);
    smy += fabs(m2[i].y - cmy);
    sMx += fabs(m1[i].x - cMx);
    sMy += fabs(m1[i].y - cMy);
  }
  // A sum of zero means that one set has the same x or the same y throughout. The scales below
  // would divide by it, so no model is returned.
  if (fabs(smx) < kDoubleEpsilon || fabs(smy) < kDoubleEpsilon || fabs(sMx) < kDoubleEpsilon ||
      fabs(sMy) < kDoubleEpsilon)
    return 0;
  // The scales make the mean absolute deviation 1 on each axis. The x values 0, 0, 10, 10 have
  // mean 5 and sum 20, so the scale is 4 / 20 = 0.2 and they map to -1 and 1. Without this the
  // products below would differ widely in size and cost precision.
  smx = n / smx;
  smy = n / smy;
  sMx = n / sMx;
  sMy = n / sMy;
  Eigen::Matrix<double, 9, 9> ltl = Eigen::Matrix<double, 9, 9>::Zero();
  for (size_t i = 0; i < n; ++i) {
    const double x = (m2[i].x - cmx) * smx;
    const double y = (m2[i].y - cmy) * smy;
    const double X = (m1[i].x - cMx) * sMx;
    const double Y = (m1[i].y - cMy) * sMy;
    // Multiplying out x * (h6 X + h7 Y + h8) = h0 X + h1 Y + h2 gives one row that is linear in h,
    // and y gives the second.
    const double lx[9] = {X, Y, 1, 0, 0, 0, -x * X, -x * Y, -x};
    const double ly[9] = {0, 0, 0, X, Y, 1, -y * X, -y * Y, -y};
    // The sum of the row products is symmetric, so only the upper triangle is accumulated and the
    // loop after it mirrors the rest.
    for (int j = 0; j < 9; ++j)
      for (int k = j; k < 9; ++k) ltl(j, k) += lx[j] * lx[k] + ly[j] * ly[k];
  }
  for (int j = 0; j < 9; ++j)
    for (int k = 0; k < j; ++k) ltl(j, k) = ltl(k, j);
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> solver(ltl,
                                                                    Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) return 0;
  Eigen::Matrix3d h0;
  // Eigen sorts the eigenvalues of a self-adjoint matrix in increasing order, so column 0 belongs
  // to the smallest one and minimises the error among unit vectors.
  for (int j = 0; j < 9; ++j) h0(j / 3, j % 3) = solver.eigenvectors()(j, 0);
  Eigen::Matrix3d inv_tm;
  inv_tm << 1 / smx, 0, cmx, 0, 1 / smy, cmy, 0, 0, 1;
  Eigen::Matrix3d t_m;
  t_m << sMx, 0, -cMx * sMx, 0, sMy, -cMy * sMy, 0, 0, 1;
  // Read from right to left: normalise the source point, apply the normalised model, then scale
  // the result back to target coordinates.
  Eigen::Matrix3d h = inv_tm * h0 * t_m;
  // Fixes the last entry at 1, which measureErrors and the refinement take for granted. If h(2,2)
  // is 0, the entries come out non-finite and WriteResult refuses the model.
  const double scale = 1 / h(2, 2);
  models.resize(9);
  for (int j = 0; j < 9; ++j) models[static_cast<size_t>(j)] = h(j / 3, j % 3) * scale;
  return 1;
}

void HomographyEstimatorCallback::measureErrors(const std::vector<Point2f>& m1,
                                                const std::vector<Point2f>& m2,
                                                const std::vector<double>& model,
                                                std::vector<float>& errors) {
  // Only eight coefficients are read; the ninth is the constant 1 in the denominator.
  float h[8];
  for (int j = 0; j < 8; ++j) h[j] = static_cast<float>(model[static_cast<size_t>(j)]);
  const size_t n = std::min(m1.size(), m2.size());
  errors.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Point2f& p = m1[i];
    // A zero denominator makes the error infinite or NaN. Neither passes the threshold test in
    // estimate, so such a point counts as an outlier.
    const float w = 1.0f / (h[6] * p.x + h[7] * p.y + 1.0f);
    const float dx = (h[0] * p.x + h[1] * p.y + h[2]) * w - m2[i].x;
    const float dy = (h[3] * p.x + h[4] * p.y + h[5]) * w - m2[i].y;
    errors[i] = dx * dx + dy * dy;
  }
}

bool HomographyEstimatorCallback::acceptSubset(const std::vector<Point2f>& m1,
                                               const std::vector<Point2f>& m2, int count) {
  if (geometry_plain::HasCollinearTriple(m1, count) ||
      geometry_plain::HasCollinearTriple(m2, count))
    return false;
  // The orientation test below is defined for four points; larger subsets need only pass the
  // collinearity test.
  if (count != 4) return true;
  // A homography that keeps the four points on one side of its line at infinity either preserves
  // the orientation of all four triangles or reverses all of them. A mixed result means that no
  // such mapping fits, so the subset is dropped before a model is computed.
  static const int kTriangles[4][3] = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}};
  int flipped = 0;
  for (const auto& t : kTriangles) {
    const double a = geometry_plain::DoubledArea(m1[t[0]], m1[t[1]], m1[t[2]]);
    const double b = geometry_plain::DoubledArea(m2[t[0]], m2[t[1]], m2[t[2]]);
    if (a * b < 0) ++flipped;
  }
  return flipped == 0 || flipped == 4;
}

int Affine2DEstimatorCallback::fitModels(const std::vector<Point2f>& m1,
                                         const std::vector<Point2f>& m2,
                                         std::vector<double>& models) {
  // Three pairs determine the six coefficients exactly. Further pairs are accepted but do not
  // enter the result.
  if (m1.size() < 3 || m1.size() != m2.size()) return 0;
  const double x1 = m1[0].x, y1 = m1[0].y, x2 = m1[1].x, y2 = m1[1].y, x3 = m1[2].x, y3 = m1[2].y;
  // Cramer's rule, with t as the inverse determinant shared by both rows. Sources (0,0), (1,0),
  // (0,1) and targets (2,3), (3,3), (2,4) give t = 1 and the rows 1 0 2 and 0 1 3, a pure shift.
  // Collinear sources make the determinant 0, which is why acceptSubset filters them.
  const double t = 1 / ((y1 - y2) * x3 + (y2 - y3) * x1 + (y3 - y1) * x2);
  models.resize(6);
  for (int row = 0; row < 2; ++row) {
    const double u1 = row == 0 ? m2[0].x : m2[0].y;
    const double u2 = row == 0 ? m2[1].x : m2[1].y;
    const double u3 = row == 0 ? m2[2].x : m2[2].y;
    models[static_cast<size_t>(3 * row)] = ((y1 - y2) * u3 + (y2 - y3) * u1 + (y3 - y1) * u2) * t;
    models[static_cast<size_t>(3 * row + 1)] =
        ((x2 - x1) * u3 + (x3 - x2) * u1 + (x1 - x3) * u2) * t;
    models[static_cast<size_t>(3 * row + 2)] =
        ((x1 * y2 - x2 * y1) * u3 + (x2 * y3 - x3 * y2) * u1 + (x3 * y1 - x1 * y3) * u2) * t;
  }
  return 1;
}

void Affine2DEstimatorCallback::measureErrors(const std::vector<Point2f>& m1,
                                              const std::vector<Point2f>& m2,
                                              const std::vector<double>& model,
                                              std::vector<float>& errors) {
  // On unequal or empty sets errors is left untouched; estimate has already checked the sizes
  // before it calls this.
  if (m1.empty() || m1.size() != m2.size()) return;
  errors.resize(m1.size());
  float m[6];
  for (int j = 0; j < 6; ++j) m[j] = static_cast<float>(model[static_cast<size_t>(j)]);
  for (size_t i = 0; i < m1.size(); ++i) {
    const float dx = m[0] * m1[i].x + m[1] * m1[i].y + m[2] - m2[i].x;
    const float dy = m[3] * m1[i].x + m[4] * m1[i].y + m[5] - m2[i].y;
    errors[i] = dx * dx + dy * dy;
  }
}

bool Affine2DEstimatorCallback::acceptSubset(const std::vector<Point2f>& m1,
                                             const std::vector<Point2f>& m2, int count) {
  return !geometry_plain::HasCollinearTriple(m1, count) &&
         !geometry_plain::HasCollinearTriple(m2, count);
}

// Solves rotation, uniform scale and shift from the first two pairs: a and b are the dot and cross
// product of the two difference vectors over the squared source length. Sources (0,0), (1,0) and
// targets (0,0), (0,1) give a = 0 and b = 1, a quarter turn.
int AffinePartial2DEstimatorCallback::fitModels(const std::vector<Point2f>& m1,
                                                const std::vector<Point2f>& m2,
                                                std::vector<double>& models) {
  if (m1.size() < 2 || m1.size() != m2.size()) return 0;
  const double x1 = m1[0].x, y1 = m1[0].y, x2 = m1[1].x, y2 = m1[1].y;
  const double u1 = m2[0].x, v1 = m2[0].y, u2 = m2[1].x, v2 = m2[1].y;
  const double dx = x1 - x2, dy = y1 - y2, du = u1 - u2, dv = v1 - v2;
  // Two equal source points make q infinite and turn a and b into NaN, so the model cannot pass
  // WriteResult.
  const double q = 1 / (dx * dx + dy * dy);
  const double r = x1 * y2 - x2 * y1;
  const double a = (dx * du + dy * dv) * q;
  const double b = (dx * dv - du * dy) * q;
  const double tx = (-dx * (x2 * u1 - u2 * x1) + dv * r - (y2 * u1 - u2 * y1) * dy) * q;
  const double ty = (-dy * (y2 * v1 - v2 * y1) - du * r - (x2 * v1 - v2 * x1) * dx) * q;
  // Stored as a full 2x3 matrix, row by row, in the same layout as the general affine model.
  models = {a, -b, tx, b, a, ty};
  return 1;
}

namespace geometry_plain {

// Sizes the outputs of an evaluation; false for what the solver cannot use.
bool PrepareEvaluation(const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
                       const std::vector<double>& params, size_t count,
                       std::vector<double>* residuals, Eigen::MatrixXd* jacobian) {
  // The parameter count must match the Jacobian columns that the evaluate methods fill in.
  if (params.size() != count || m1.size() != m2.size() || residuals == nullptr) return false;
  // There are two residuals per pair, x at 2i and y at 2i + 1, and the Jacobian rows follow the
  // same order. The evaluate methods write by index, so the sizing has to come first.
  residuals->resize(2 * m1.size());
  if (jacobian != nullptr)
    jacobian->resize(static_cast<Eigen::Index>(2 * m1.size()), static_cast<Eigen::Index>(count));
  return true;
}

}  // namespace geometry_plain

bool HomographyRefineCallback::evaluate(const std::vector<Point2f>& m1,
                                        const std::vector<Point2f>& m2,
                                        const std::vector<double>& params,
                                        std::vector<double>* residuals, Eigen::MatrixXd* jacobian) {
  // Eight parameters are refined; the ninth coefficient stays fixed at 1, since the overall scale
  // of a homography is free.
  if (!geometry_plain::PrepareEvaluation(m1, m2, params, 8, residuals, jacobian)) return false;
  const double* h = params.data();
  for (size_t i = 0; i < m1.size(); ++i) {
    const double x = m1[i].x, y = m1[i].y;
    const double w = h[6] * x + h[7] * y + 1;
    // On the line at infinity the point has no image: zero residual terms.
    const double s = fabs(w) > geometry_plain::kDoubleEpsilon ? 1 / w : 0;
    // When s is 0 the mapped point is (0, 0), so the residuals are the negated target coordinates,
    // and the Jacobian rows are zero so that this pair does not steer the step.
    const double xi = (h[0] * x + h[1] * y + h[2]) * s;
    const double yi = (h[3] * x + h[4] * y + h[5]) * s;
    (*residuals)[2 * i] = xi - m2[i].x;
    (*residuals)[2 * i + 1] = yi - m2[i].y;
    if (jacobian != nullptr) {
      const Eigen::Index row = static_cast<Eigen::Index>(2 * i);
      // The quotient rule gives x * s, y * s and s for the numerator coefficients, and -x * s * xi
      // and -y * s * xi for the two in the denominator.
      jacobian->row(row) << x * s, y * s, s, 0, 0, 0, -x * s * xi, -y * s * xi;
      jacobian->row(row + 1) << 0, 0, 0, x * s, y * s, s, -x * s * yi, -y * s * yi;
    }
  }
  return true;
}

bool Affine2DRefineCallback::evaluate(const std::vector<Point2f>& m1,
                                      const std::vector<Point2f>& m2,
                                      const std::vector<double>& params,
                                      std::vector<double>* residuals, Eigen::MatrixXd* jacobian) {
  if (!geometry_plain::PrepareEvaluation(m1, m2, params, 6, residuals, jacobian)) return false;
  const double* m = params.data();
  for (size_t i = 0; i < m1.size(); ++i) {
    const double x = m1[i].x, y = m1[i].y;
    (*residuals)[2 * i] = m[0] * x + m[1] * y + m[2] - m2[i].x;
    (*residuals)[2 * i + 1] = m[3] * x + m[4] * y + m[5] - m2[i].y;
    if (jacobian != nullptr) {
      const Eigen::Index row = static_cast<Eigen::Index>(2 * i);
      // The model is linear in its parameters, so these rows do not depend on them.
      jacobian->row(row) << x, y, 1, 0, 0, 0;
      jacobian->row(row + 1) << 0, 0, 0, x, y, 1;
    }
  }
  return true;
}

bool AffinePartial2DRefineCallback::evaluate(const std::vector<Point2f>& m1,
                                             const std::vector<Point2f>& m2,
                                             const std::vector<double>& params,
                                             std::vector<double>* residuals,
                                             Eigen::MatrixXd* jacobian) {
  if (!geometry_plain::PrepareEvaluation(m1, m2, params, 4, residuals, jacobian)) return false;
  // The order here is a, b, tx, ty, not that of the 2x3 matrix. EstimateAffinePartial2D converts
  // in both directions.
  const double a = params[0], b = params[1], tx = params[2], ty = params[3];
  for (size_t i = 0; i < m1.size(); ++i) {
    const double x = m1[i].x, y = m1[i].y;
    (*residuals)[2 * i] = a * x - b * y + tx - m2[i].x;
    (*residuals)[2 * i + 1] = b * x + a * y + ty - m2[i].y;
    if (jacobian != nullptr) {
      const Eigen::Index row = static_cast<Eigen::Index>(2 * i);
      jacobian->row(row) << x, -y, 1, 0;
      jacobian->row(row + 1) << y, x, 0, 1;
    }
  }
  return true;
}

// ---- Matrices and vectors -------------------------------------------------------------

namespace geometry_plain {

// Visits the elements of a matrix in index order (last dimension fastest).
template <typename Visit>
void ForEachElement(void* matrix, const Visit& visit) {
  const int ndims = QVOP_Matrix_Ndims(matrix);
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  if (ndims < 1 || sizes == nullptr) return;
  // There is room for five dimensions, so ndims must not exceed that.
  int index[5] = {};
  // An empty dimension means there is nothing to visit. It would also break the counter below,
  // which stops only when an index reaches its size exactly.
  for (int d = 0; d < ndims; ++d)
    if (sizes[d] <= 0) return;
  for (;;) {
    visit(static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, index)));
    // Counts up like an odometer: with sizes 2 and 3, index (0,2) rolls over to (1,0). When the
    // outermost index rolls over too, d drops below 0 and the walk is done.
    int d = ndims - 1;
    while (d >= 0 && ++index[d] == sizes[d]) index[d--] = 0;
    if (d < 0) return;
  }
}

// Counts elements, not channels: a matrix of 100 two-channel points counts as 100.
size_t ElementCount(void* matrix) {
  const int ndims = QVOP_Matrix_Ndims(matrix);
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  if (ndims < 1 || sizes == nullptr) return 0;
  size_t count = 1;
  for (int d = 0; d < ndims; ++d) count *= static_cast<size_t>(sizes[d]);
  return count;
}

template <typename Value>
void WriteValues(const std::vector<Value>& values, void* matrix) {
  // Either every value has its element or nothing is written. A mismatch is logged and the matrix
  // stays as it was.
  if (values.size() != ElementCount(matrix)) {
    GEOMETRY_PLAIN_WARN("Vec2MatrixBase", "Size mismatch!\n");
    return;
  }
  QVOP_Matrix_Write(matrix);
  // The base type decides how a value is stored: as float, as double, or for other types as one
  // byte holding 0 or 1, which suits a mask.
  const int base = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(matrix));
  size_t k = 0;
  ForEachElement(matrix, [&](uint8_t* at) {
    if (at == nullptr) return;
    const double value = static_cast<double>(values[k++]);
    if (base == QVOP_MATRIX_32F)
      StoreElement<float>(at, static_cast<float>(value));
    else if (base == QVOP_MATRIX_64F)
      StoreElement<double>(at, value);
    else
      *at = value != 0 ? 1 : 0;
  });
}

}  // namespace geometry_plain

// Each element is loaded as one Point2f, so the matrix must hold two floats per element. The
// points come out in index order whatever the shape, so a row and a column of points read the
// same.
std::vector<Point2f> Matrix2VecBase(void* matrix) {
  QVOP_Matrix_Read(matrix);
  std::vector<Point2f> points;
  points.reserve(geometry_plain::ElementCount(matrix));
  geometry_plain::ForEachElement(matrix, [&](const uint8_t* at) {
    if (at != nullptr) points.push_back(LoadElement<Point2f>(at));
  });
  return points;
}

void Vec2MatrixBase(const std::vector<double>& values, void* matrix) {
  geometry_plain::WriteValues(values, matrix);
}

void Vec2MatrixBase(const std::vector<uint8_t>& mask, void* matrix) {
  geometry_plain::WriteValues(mask, matrix);
}

// ---- Estimators ----------------------------------------------------------------------

namespace geometry_plain {

constexpr int kRansac = QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC;

// A zero field means "use the default". The confidence is passed in because it differs: 0.995 for
// homographies and 0.99 for both affine kinds.
void FillDefaults(qvivs_alg_utils_estimate_transform_param_tag& param, float confidence) {
  if (param.ransacReprojThreshold == 0) param.ransacReprojThreshold = 3;
  if (param.confidence == 0) param.confidence = confidence;
  if (param.maxIters == 0) param.maxIters = 2000;
}

// Carries the record's settings into the estimator. The additional checks on the mask make sure
// that KeepInliers, which indexes both point sets by mask position, gets one entry per pair.
bool RunRansac(PointEstimator::Callback& callback, int subset,
               const qvivs_alg_utils_estimate_transform_param_tag& param,
               const std::vector<Point2f>& m1, const std::vector<Point2f>& m2,
               std::vector<double>& model, std::vector<uint8_t>& mask) {
  RANSACEstimator<Point2f, Point2f> ransac;
  ransac.bindCallback(&callback);
  ransac.subsetSize = subset;
  ransac.inlierThreshold = param.ransacReprojThreshold;
  ransac.confidence = param.confidence;
  ransac.maxIters = param.maxIters;
  return ransac.estimate(m1, m2, model, mask) && mask.size() == m1.size() && !m1.empty();
}

// The inlier pairs moved to the front of both sets, in order; their count.
size_t KeepInliers(std::vector<Point2f>& m1, std::vector<Point2f>& m2,
                   const std::vector<uint8_t>& mask) {
  size_t kept = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    // kept never runs ahead of i, so no pair is overwritten before it has been read. A mask of 1,
    // 0, 1 leaves pairs 0 and 2.
    if (mask[i] == 0) continue;
    m1[kept] = m1[i];
    m2[kept] = m2[i];
    ++kept;
  }
  m1.resize(kept);
  m2.resize(kept);
  return kept;
}

// 0 or the solver's negative result.
int Refine(PointRefiner::Callback& callback, const std::vector<Point2f>& m1,
           const std::vector<Point2f>& m2, std::vector<double>& params) {
  PointRefiner solver;
  solver.callback = &callback;
  solver.stepTolerance = kFloatEpsilon;
  solver.residualTolerance = kFloatEpsilon;
  // Reaching these 10 iterations makes minimize return -10, so that case also comes back as
  // negative, with params already updated.
  solver.iterationLimit = 10;
  solver.printEvery = 0;
  const int done = solver.minimize(m1, m2, params);
  return done < 0 ? done : 0;
}

// Writes the model and the mask; a model that is not finite is refused.
int WriteResult(const std::vector<double>& model, const std::vector<uint8_t>& mask, void* M,
                void* mask_matrix) {
  // The check runs before anything is written, so a refused model leaves both M and the mask
  // matrix alone.
  for (double value : model)
    if (!std::isfinite(value)) return -1;
  Vec2MatrixBase(model, M);
  if (mask_matrix != nullptr) Vec2MatrixBase(mask, mask_matrix);
  return 0;
}

}  // namespace geometry_plain

// Fits by the chosen method, refits on the inliers after RANSAC, and polishes the result by
// minimising the reprojection error.
int EstimateHomograhpy(void* src, void* dst, void* mask, void* M,
                       qvivs_alg_utils_estimate_transform_param_tag param) {
  using namespace geometry_plain;
  if (param.method == kRansac) FillDefaults(param, 0.995f);
  std::vector<Point2f> m1 = Matrix2VecBase(src);
  std::vector<Point2f> m2 = Matrix2VecBase(dst);
  if (m1.size() != m2.size()) return -1;
  const size_t n = m1.size();
  HomographyEstimatorCallback estimator;
  std::vector<double> model;
  std::vector<uint8_t> inliers;
  size_t used = n;
  // Four pairs determine the homography, so there is nothing to select and the method is not
  // consulted. All pairs are then marked as inliers.
  if (n == 4 || param.method == QVIVS_ALG_UTILS_ESTIMATE_METHOD_ALL_POINTS) {
    if (estimator.fitModels(m1, m2, model) < 1) return -1;
    inliers.assign(n, 1);
  } else if (param.method == kRansac) {
    if (!RunRansac(estimator, 4, param, m1, m2, model, inliers)) return -1;
    // The RANSAC model came from four pairs only. The sets are now cut down to the inliers, and
    // the new fit spreads the error over all of them.
    used = KeepInliers(m1, m2, inliers);
    if (used < 4 || estimator.fitModels(m1, m2, model) < 1) return -1;
  } else {
    GEOMETRY_PLAIN_WARN("EstimateHomograhpy", "Unsupported method!\n");
    return -1;
  }
  // With four pairs the fit is already exact, and refinement could not improve it.
  if (used > 4) {
    HomographyRefineCallback refiner;
    // The ninth coefficient is 1 after fitModels, so it is left out for the solver and appended
    // again afterwards. A solver result of -1 leaves params at the linear fit, which is then
    // written.
    std::vector<double> params(model.begin(), model.begin() + 8);
    if (Refine(refiner, m1, m2, params) < 0)
      GEOMETRY_PLAIN_WARN("EstimateHomograhpy", "Homography refine failed!\n");
    params.push_back(1.0);
    model = params;
  }
  return WriteResult(model, inliers, M, mask);
}

int EstimateAffine2D(void* src, void* dst, void* mask, void* M,
                     qvivs_alg_utils_estimate_transform_param_tag param) {
  using namespace geometry_plain;
  if (param.method == kRansac) FillDefaults(param, 0.99f);
  std::vector<Point2f> m1 = Matrix2VecBase(src);
  std::vector<Point2f> m2 = Matrix2VecBase(dst);
  if (m1.size() != m2.size()) return -1;
  const size_t n = m1.size();
  Affine2DEstimatorCallback estimator;
  std::vector<double> model;
  std::vector<uint8_t> inliers;
  size_t used = n;
  if (n == 3 || param.method == QVIVS_ALG_UTILS_ESTIMATE_METHOD_ALL_POINTS) {
    // Fewer than three pairs would leave the model empty, as the result of fitModels is not looked
    // at here.
    if (n < 3) return -1;
    estimator.fitModels(m1, m2, model);  // the first three pairs
    inliers.assign(n, 1);
  } else if (param.method == kRansac) {
    if (!RunRansac(estimator, 3, param, m1, m2, model, inliers)) return -1;
    // Unlike the homography there is no refit here, because fitModels uses just three pairs. The
    // RANSAC model itself is the starting point, and the refinement brings in the remaining
    // inliers.
    used = KeepInliers(m1, m2, inliers);
    if (used < 3) return -1;
  } else {
    GEOMETRY_PLAIN_WARN("EstimateAffine2D", "Unsupported method!\n");
    return -1;
  }
  if (used > 3) {
    Affine2DRefineCallback refiner;
    if (Refine(refiner, m1, m2, model) < 0)
      GEOMETRY_PLAIN_WARN("EstimateAffine2D", "Affine2D refine failed!\n");
  }
  return WriteResult(model, inliers, M, mask);
}

int EstimateAffinePartial2D(void* src, void* dst, void* mask, void* M,
                            qvivs_alg_utils_estimate_transform_param_tag param) {
  using namespace geometry_plain;
  // This estimator always runs RANSAC and does not read param.method, so the defaults are filled
  // in unconditionally.
  FillDefaults(param, 0.99f);
  std::vector<Point2f> m1 = Matrix2VecBase(src);
  std::vector<Point2f> m2 = Matrix2VecBase(dst);
  if (m1.size() != m2.size()) return -1;
  AffinePartial2DEstimatorCallback estimator;
  std::vector<double> model;
  std::vector<uint8_t> inliers;
  if (!RunRansac(estimator, 2, param, m1, m2, model, inliers)) return -1;
  const size_t used = KeepInliers(m1, m2, inliers);
  if (used < 2) return -1;
  // Two pairs are met exactly by the model. Only further inliers make refinement worthwhile.
  if (used != 2) {
    AffinePartial2DRefineCallback refiner;
    // Picks a, b, tx and ty out of the 2x3 matrix {a, -b, tx, b, a, ty}; the line after the
    // refinement builds the matrix again, so the rotation part keeps its form.
    std::vector<double> params = {model[0], model[3], model[2], model[5]};
    if (Refine(refiner, m1, m2, params) < 0)
      GEOMETRY_PLAIN_WARN("EstimateAffinePartial2D", "AffinePartial2D refine failed!\n");
    model = {params[0], -params[1], params[2], params[1], params[0], params[3]};
  }
  return WriteResult(model, inliers, M, mask);
}

int32_t EstimateTransform_c(IAlgUtils& /*self*/, void* src, void* dst, void* mask, void* M,
                            const qvivs_alg_utils_estimate_transform_param_tag* param) {
  // The estimators fill defaults into their own copy: the caller's record
  // stays as it was.
  const qvivs_alg_utils_estimate_transform_param_tag copy = *param;
  try {
    switch (copy.type) {
      case QVIVS_ALG_UTILS_TRANSFORM_TYPE_HOMOGRAPHY:
        return EstimateHomograhpy(src, dst, mask, M, copy);
      case QVIVS_ALG_UTILS_TRANSFORM_TYPE_AFFINE:
        return EstimateAffine2D(src, dst, mask, M, copy);
      case QVIVS_ALG_UTILS_TRANSFORM_TYPE_PARTIAL_AFFINE:
        return EstimateAffinePartial2D(src, dst, mask, M, copy);
      default:
        return -1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// ---- Perspective transform ------------------------------------------------------------

namespace geometry_plain {

// The walk of one point matrix pair: merged dimensions, outermost first.
struct PointWalk {
  // Steps are distances in bytes. The sizes are shared, so both matrices must have the same shape.
  int ndims = 0;
  int sizes[5] = {};
  ptrdiff_t src_steps[5] = {};
  ptrdiff_t dst_steps[5] = {};
};

// Dimensions that continue the run below them in both matrices are merged
// into it, so dense matrices become one long innermost run.
PointWalk MergeDimensions(void* src, void* dst) {
  PointWalk walk;
  const int ndims = QVOP_Matrix_Ndims(src);
  const int* sizes = QVOP_Matrix_Sizes(src);
  const int* src_steps = QVOP_Matrix_Steps(src);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  int out = 0;
  for (int d = ndims - 1; d >= 0; --d) {
    const int last = out - 1;
    // A run of length 1 never uses its step, so the next dimension outwards can simply take its
    // place.
    if (last >= 0 && walk.sizes[last] == 1) {
      walk.sizes[last] = sizes[d];
      walk.src_steps[last] = src_steps[d];
      walk.dst_steps[last] = dst_steps[d];
      continue;
    }
    // Rows of 100 eight-byte points with a row step of 800 follow each other without gaps, so 4
    // rows become one run of 400. If either matrix has padded rows, say a step of 1024, the
    // dimensions stay separate.
    if (last >= 0 && src_steps[d] == walk.src_steps[last] * walk.sizes[last] &&
        dst_steps[d] == walk.dst_steps[last] * walk.sizes[last]) {
      walk.sizes[last] *= sizes[d];
      continue;
    }
    walk.sizes[out] = sizes[d];
    walk.src_steps[out] = src_steps[d];
    walk.dst_steps[out] = dst_steps[d];
    ++out;
  }
  // Innermost first so far: turn outermost first.
  walk.ndims = out;
  std::reverse(walk.sizes, walk.sizes + out);
  std::reverse(walk.src_steps, walk.src_steps + out);
  std::reverse(walk.dst_steps, walk.dst_steps + out);
  return walk;
}

// One point: out_j = (row j of M . (p, 1)) / w, w from the last row; the
// zero point when |w| is within 2^-23. `Point` is the stored coordinate
// type, `Real` the arithmetic.
template <typename Point, typename Real>
inline void MapPoint(const uint8_t* from, uint8_t* to, const Real* m, int scn, int dcn) {
  // The whole point is read before anything is stored, so from and to may be the same address. The
  // array limits scn to 8.
  Real p[8] = {};
  for (int k = 0; k < scn; ++k)
    p[k] = static_cast<Real>(LoadElement<Point>(from + k * sizeof(Point)));
  // m holds dcn + 1 rows of scn + 1 entries. For 2D points the last row starts at m + 6: with rows
  // 1 0 5, 0 1 0 and 0 0 2, the point (3,4) has w = 2 and maps to (4, 2).
  const Real* last = m + dcn * (scn + 1);
  Real w = last[0] * p[0];
  for (int k = 1; k < scn; ++k) w += last[k] * p[k];
  w += last[scn];
  if (fabs(static_cast<double>(w)) > static_cast<double>(FLT_EPSILON)) {
    const Real inv = Real(1) / w;
    for (int j = 0; j < dcn; ++j) {
      const Real* row = m + j * (scn + 1);
      Real sum = row[0] * p[0];
      for (int k = 1; k < scn; ++k) sum += row[k] * p[k];
      sum += row[scn];
      StoreElement<Point>(to + j * sizeof(Point), static_cast<Point>(sum * inv));
    }
  } else {
    for (int j = 0; j < dcn; ++j) StoreElement<Point>(to + j * sizeof(Point), Point(0));
  }
}

// Walks the outer dimensions with a counter and maps one innermost run at a time, computing
// addresses from the base pointers and byte steps.
template <typename Point, typename Real>
void TransformPoints(void* src, void* dst, const std::vector<Real>& m, int scn, int dcn) {
  const PointWalk walk = MergeDimensions(src, dst);
  const auto* src_base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  auto* dst_base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (src_base == nullptr || dst_base == nullptr || walk.ndims == 0) return;
  int index[5] = {};
  const int inner = walk.ndims - 1;
  for (;;) {
    const uint8_t* from = src_base;
    uint8_t* to = dst_base;
    for (int d = 0; d < inner; ++d) {
      from += index[d] * walk.src_steps[d];
      to += index[d] * walk.dst_steps[d];
    }
    for (int i = 0; i < walk.sizes[inner]; ++i)
      MapPoint<Point, Real>(from + i * walk.src_steps[inner], to + i * walk.dst_steps[inner],
                            m.data(), scn, dcn);
    // Advances the outer indices only. When everything was merged into one run there are none, d
    // starts at -1 and the function returns after that run.
    int d = inner - 1;
    while (d >= 0 && ++index[d] == walk.sizes[d]) index[d--] = 0;
    if (d < 0) return;
  }
}

// The matrix's elements row by row, in the arithmetic type.
template <typename Real>
std::vector<Real> ReadTransform(void* M) {
  const int rows = QVOP_Matrix_Rows(M);
  const int cols = QVOP_Matrix_Cols(M);
  // Any type other than 64F is read as float.
  const bool wide = QVOP_Matrix_Type(M) == QVOP_MATRIX_64F;
  std::vector<Real> m;
  m.reserve(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int index[2] = {r, c};
      const auto* at = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(M, index));
      // Values pass through double, which represents each float exactly, so converting back to a
      // float Real loses nothing.
      const double value = at == nullptr ? 0.0
                           : wide        ? LoadElement<double>(at)
                                         : static_cast<double>(LoadElement<float>(at));
      m.push_back(static_cast<Real>(value));
    }
  return m;
}

void TransformMatrix(void* src, void* M, void* dst) {
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Read(M);
  QVOP_Matrix_Write(dst);
  const int scn = QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src));
  const int dcn = QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(dst));
  // More than 8 source channels would overrun the point buffer in MapPoint. In these cases dst
  // receives no points.
  if (scn < 1 || scn > 8 || dcn < 1) return;
  // Double points are computed in double whatever the type of M, and float points with a double
  // matrix are computed in double and rounded on storing. The coordinate type is taken from src
  // and used for dst as well, so both must match. M needs dcn + 1 rows and scn + 1 columns.
  const bool points_double = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(src)) == QVOP_MATRIX_64F;
  const bool matrix_double = QVOP_Matrix_Type(M) == QVOP_MATRIX_64F;
  if (points_double)
    TransformPoints<double, double>(src, dst, ReadTransform<double>(M), scn, dcn);
  else if (matrix_double)
    TransformPoints<float, double>(src, dst, ReadTransform<double>(M), scn, dcn);
  else
    TransformPoints<float, float>(src, dst, ReadTransform<float>(M), scn, dcn);
}

#undef GEOMETRY_PLAIN_WARN

}  // namespace geometry_plain

int32_t PerspectiveTransform_c(IAlgUtils& /*self*/, void* const* src, uint32_t num, void* const* M,
                               void** dst) {
  // Entry i of the three arrays belongs together, and each triple is handled on its own; with num
  // at 0 nothing is touched.
  for (uint32_t i = 0; i < num; ++i) geometry_plain::TransformMatrix(src[i], M[i], dst[i]);
  return 0;
}

}  // namespace algutils
