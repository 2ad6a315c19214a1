// The plain unit's transforms: the RANSAC and Levenberg-Marquardt
// framework with recording callbacks, the homography and affine models,
// EstimateTransform through the handle and directly, and
// PerspectiveTransform.
#include "algutils/Geometry_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "tensor_fixture.h"

namespace geometry_test {

using algutils::Point2f;
using namespace tensor_test;
using Points = std::vector<Point2f>;

// ---- Random draws ----------------------------------------------------------------

TEST(RansacRandomTest, DrawsTheCLibrarySequence) {
  // rand() draws from state shared by the whole process, so it is seeded right here with the same
  // value as the generator under test. A rand() call slipped in between the two would shift the
  // sequence and fail the comparison.
  algutils::RansacRandom random(4294967295u);
  srand(4294967295u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(random.Next(), rand()) << "draw " << i;
}

// ---- RANSAC ------------------------------------------------------------------------

// Lines through the origin, y = a x, fitted from the subset's first pair;
// every call is counted. Pairs whose x is `reject_x` make a subset
// unacceptable.
class LineCallback : public algutils::PointEstimator::Callback {
 public:
  // Returns the number of models written. The call is counted before the refusals, so fits also
  // includes calls that yield no model.
  int fitModels(const Points& m1, const Points& m2, std::vector<double>& models) override {
    ++fits;
    // The slope is y / x, so a first pair at x = 0 has no model and would divide by zero.
    if (m1.empty() || m1[0].x == 0) return 0;
    // Only the first pair decides the slope, even for larger subsets. The other pairs of a subset
    // can therefore disagree with the model, which the inlier tests make use of.
    models = {static_cast<double>(m2[0].y) / m1[0].x};
    return 1;
  }
  // The error is the squared vertical distance to the line. With slope 2, the pair of x = 3 and y
  // = 21 gives (21 - 6)^2 = 225.
  void measureErrors(const Points& m1, const Points& m2, const std::vector<double>& model,
                     std::vector<float>& errors) override {
    errors.resize(m1.size());
    for (size_t i = 0; i < m1.size(); ++i) {
      const double e = m2[i].y - model[0] * m1[i].x;
      // A pair at nan_x reports NaN instead of a distance, which lets a test check that such a
      // pair does not count as an inlier.
      errors[i] = m1[i].x == nan_x ? NAN : static_cast<float>(e * e);
    }
  }
  // Looks only at the first `count` sources and ignores the targets. One match with reject_x is
  // enough to refuse the whole subset.
  bool acceptSubset(const Points& m1, const Points&, int count) override {
    ++checks;
    for (int i = 0; i < count; ++i)
      if (m1[static_cast<size_t>(i)].x == reject_x) return false;
    return true;
  }
  int fits = 0;
  int checks = 0;
  // LinePairs starts x at 1 and counts up, so this value matches none of its pairs and the hook
  // stays off until a test sets it. The same holds for nan_x.
  float reject_x = -12345;
  float nan_x = -12345;
};

// Pairs (x, a x) for the given slopes, x = 1, 2, ...
void LinePairs(const std::vector<double>& slopes, Points& m1, Points& m2) {
  m1.clear();
  m2.clear();
  for (size_t i = 0; i < slopes.size(); ++i) {
    // Starting at 1 keeps x away from 0, where LineCallback gives no model. The fit reads only x
    // from the first list and y from the second, so the other coordinates stay 0.
    const float x = static_cast<float>(i + 1);
    m1.push_back({x, 0});
    m2.push_back({0, static_cast<float>(slopes[i] * x)});
  }
}

// The estimator is handed the address of the callback, so the callback has to outlive the returned
// object. The tests keep it as a local declared before the call.
algutils::RANSACEstimator<Point2f, Point2f> Ransac(LineCallback& callback, int subset,
                                                   double threshold = 0.5) {
  algutils::RANSACEstimator<Point2f, Point2f> ransac;
  ransac.bindCallback(&callback);
  ransac.subsetSize = subset;
  ransac.inlierThreshold = threshold;
  ransac.confidence = 0.99;
  ransac.maxIters = 50;
  return ransac;
}

TEST(RansacTest, AsManyPairsAsTheSubsetFitOnceWithoutDraws) {
  LineCallback callback;
  auto ransac = Ransac(callback, 2);
  Points m1, m2;
  // The slopes 3 and 5 disagree, so the full mask below cannot come from measured errors: the line
  // through the first pair misses the second by (10 - 6)^2 = 16.
  LinePairs({3, 5}, m1, m2);
  std::vector<double> model;
  std::vector<uint8_t> mask = {0};  // entries present stay, new ones are 1
  ASSERT_TRUE(ransac.estimate(m1, m2, model, mask));
  EXPECT_EQ(callback.fits, 1);
  // With no subset drawn there is nothing to accept, so acceptSubset is not asked at all.
  EXPECT_EQ(callback.checks, 0);
  EXPECT_EQ(mask, (std::vector<uint8_t>{0, 1}));
}

TEST(RansacTest, SameInputSameResult) {
  Points m1, m2;
  // Eight of the twelve pairs have slope 2. The closest outlier is the one with slope 1 at x = 11,
  // whose error is (11 - 22)^2 = 121, far above the threshold of 0.5.
  LinePairs({2, 2, 7, 2, 9, 2, 2, -4, 2, 2, 1, 2}, m1, m2);
  std::vector<double> model_a, model_b;
  std::vector<uint8_t> mask_a, mask_b;
  // Each run gets its own callback and estimator, so the only thing the two runs could share is
  // state outside them.
  LineCallback a, b;
  ASSERT_TRUE(Ransac(a, 1).estimate(m1, m2, model_a, mask_a));
  ASSERT_TRUE(Ransac(b, 1).estimate(m1, m2, model_b, mask_b));
  EXPECT_EQ(model_a, model_b);
  EXPECT_EQ(mask_a, mask_b);
  EXPECT_EQ(model_a, std::vector<double>{2});
  EXPECT_EQ(mask_a, (std::vector<uint8_t>{1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1}));
}

// Every pair on the first good model: the iteration count drops to 0.
TEST(RansacTest, AllInliersEndTheRun) {
  LineCallback callback;
  Points m1, m2;
  LinePairs(std::vector<double>(20, 4.0), m1, m2);
  std::vector<double> model;
  std::vector<uint8_t> mask;
  ASSERT_TRUE(Ransac(callback, 1).estimate(m1, m2, model, mask));
  // The limit was 50 iterations. A single fit shows that the updated count ends the loop right
  // after the first model, as in the first row of the IterationUpdate table.
  EXPECT_EQ(callback.fits, 1);
}

TEST(RansacTest, ModelNeedsAsManyInliersAsTheSubset) {
  // Slopes all different: every model has one inlier, its own pair.
  Points m1, m2;
  // Neighbouring slopes differ by 1 and x is at least 1, so the smallest error of a foreign pair
  // is 1, above the threshold of 0.5. For example, slope 2 at x = 1 misses y = 1 by exactly 1.
  LinePairs({1, 2, 3, 4, 5, 6}, m1, m2);
  std::vector<double> model;
  std::vector<uint8_t> mask;
  LineCallback two;
  EXPECT_FALSE(Ransac(two, 2).estimate(m1, m2, model, mask));
  // A failed run leaves the caller's mask as it was, here empty. The same model and mask variables
  // are then reused for the run that succeeds.
  EXPECT_TRUE(mask.empty());
  // With subsets of one, the first drawn model with one inlier stays.
  LineCallback one;
  ASSERT_TRUE(Ransac(one, 1).estimate(m1, m2, model, mask));
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 1);
}

TEST(RansacTest, ThresholdZeroAndNotANumber) {
  Points m1, m2;
  LinePairs({3, 3, 3, 3}, m1, m2);
  // The pair at x = 2 moves from y = 6 to about 6.001, so its squared error is near 1e-6: tiny,
  // but above a threshold of 0.
  m2[1].y += 1e-3f;  // off by a hair
  LineCallback callback;
  callback.nan_x = 3;  // pair 2 measures NaN
  std::vector<double> model;
  std::vector<uint8_t> mask;
  ASSERT_TRUE(Ransac(callback, 1, 0.0).estimate(m1, m2, model, mask));
  // Pairs 0 and 3 lie exactly on slope 3 and have error 0, so an error equal to the threshold
  // counts as an inlier. The shifted pair and the NaN pair fail that comparison.
  EXPECT_EQ(mask, (std::vector<uint8_t>{1, 0, 0, 1}));
}

TEST(RansacTest, RefusedAtOnce) {
  Points m1, m2;
  LinePairs({3, 3, 3, 3}, m1, m2);
  std::vector<double> model;
  std::vector<uint8_t> mask;
  // Both ends of the confidence range are refused before the callback is used, which is why fits
  // and checks both stay 0.
  for (double confidence : {0.0, 1.0}) {
    LineCallback callback;
    auto ransac = Ransac(callback, 1);
    ransac.confidence = confidence;
    EXPECT_FALSE(ransac.estimate(m1, m2, model, mask));
    EXPECT_EQ(callback.fits + callback.checks, 0);
  }
  // Every subset refused in the first iteration.
  LineCallback refusing;
  // With all sources at x = 7 and reject_x at 7, no draw can give an acceptable subset, whichever
  // pair it picks.
  for (Point2f& p : m1) p.x = 7;
  refusing.reject_x = 7;
  EXPECT_FALSE(Ransac(refusing, 1).estimate(m1, m2, model, mask));
  // One iteration redraws up to 10000 times for an acceptable subset. When that runs out with no
  // model found so far, the estimate fails instead of moving on to the next iteration.
  EXPECT_EQ(refusing.checks, 10000);
}

TEST(RansacTest, IterationUpdate) {
  using R = algutils::RANSACEstimator<Point2f, Point2f>;
  struct Row {
    double p, outliers;
    int subset, limit, out;
  };
  // The counts follow log(1 - p) / log(1 - (1 - outliers)^subset), rounded to the nearest integer
  // and capped by the limit. For 0.3 outliers and subsets of 3, 0.7^3 = 0.343 and log(0.01) /
  // log(0.657) = 10.96, which gives 11.
  const Row rows[] = {
      {0.99, 0.0, 4, 2000, 0},     // every pair an inlier
      {0.99, 0.5, 4, 2000, 71},    // log(0.01) / log(1 - 1/16) = 71.36
      {0.99, 0.5, 4, 50, 50},      // more than the limit
      {0.99, 1.0, 4, 2000, 2000},  // no inlier: den is 0
      {0.995, 0.2, 4, 2000, 10},   // 10.05
      {0.99, 0.3, 3, 2000, 11},    // 10.96 rounds up
  };
  for (const Row& row : rows)
    EXPECT_EQ(R::UpdateIterations(row.p, row.outliers, row.subset, row.limit), row.out)
        << row.p << " " << row.outliers;
}

// ---- Levenberg-Marquardt -------------------------------------------------------------

// Residuals of a two-parameter problem given as a function; evaluation can
// be made to fail.
class FunctionCallback : public algutils::PointRefiner::Callback {
 public:
  using Residuals = std::vector<double> (*)(const std::vector<double>&);
  using Jacobian = Eigen::MatrixXd (*)(const std::vector<double>&);
  // Plain function pointers are stored, so a problem has to be a free function or a lambda without
  // captures.
  FunctionCallback(Residuals r, Jacobian j) : residuals_(r), jacobian_(j) {}
  // The points are ignored, which is why the tests below can pass empty lists to minimize. The
  // problem depends on the two parameters alone.
  bool evaluate(const Points&, const Points&, const std::vector<double>& params,
                std::vector<double>* residuals, Eigen::MatrixXd* jacobian) override {
    ++calls;
    if (fail || residuals == nullptr || params.size() != 2) return false;
    *residuals = residuals_(params);
    // The solver may ask for residuals alone, so the Jacobian is computed only when there is a
    // place to put it.
    if (jacobian != nullptr) *jacobian = jacobian_(params);
    return true;
  }
  bool fail = false;
  int calls = 0;

 private:
  Residuals residuals_;
  Jacobian jacobian_;
};

// The banana valley: slow for a damped Gauss-Newton from (-1.2, 1).
std::vector<double> Rosenbrock(const std::vector<double>& p) {
  // The sum of squares is 0 only at (1, 1). At the start (-1.2, 1) the residuals are 10 * (1 -
  // 1.44) = -4.4 and 2.2, so the sum is 24.2.
  return {10 * (p[1] - p[0] * p[0]), 1 - p[0]};
}
Eigen::MatrixXd RosenbrockJacobian(const std::vector<double>& p) {
  Eigen::MatrixXd j(2, 2);
  // Eigen's comma initializer fills row by row: one row for each residual, one column for each
  // parameter. It has to match Rosenbrock term by term, because a wrong derivative would send the
  // solver off in a wrong direction.
  j << -20 * p[0], 10, -1, 0;
  return j;
}
// With residuals of 0 the gradient is 0 as well, whatever the Jacobian, so the solver has no
// reason to move the parameters.
std::vector<double> Zero(const std::vector<double>&) { return {0, 0}; }
Eigen::MatrixXd Identity(const std::vector<double>&) { return Eigen::MatrixXd::Identity(2, 2); }

// Only the address of the callback is kept, so it must outlive the solver. The tests rely on the
// limit of 10 iterations: it appears in the -10 result and in the number of trace rows.
algutils::PointRefiner Solver(algutils::PointRefiner::Callback& callback, int print_every = 0) {
  algutils::PointRefiner solver;
  solver.callback = &callback;
  solver.stepTolerance = 1.1920928955078125e-07;
  solver.residualTolerance = 1.1920928955078125e-07;
  solver.iterationLimit = 10;
  solver.printEvery = print_every;
  return solver;
}

TEST(LMSolverTest, FailingFirstEvaluation) {
  FunctionCallback callback(&Rosenbrock, &RosenbrockJacobian);
  callback.fail = true;
  std::vector<double> params = {-1.2, 1};
  // A failure of the very first evaluation is reported as -1, and the starting parameters come
  // back unchanged.
  EXPECT_EQ(Solver(callback).minimize({}, {}, params), -1);
  EXPECT_EQ(params, (std::vector<double>{-1.2, 1}));
}

TEST(LMSolverTest, ZeroResidualsStopAfterOneStep) {
  FunctionCallback callback(&Zero, &Identity);
  std::vector<double> params = {5, 6};
  EXPECT_EQ(Solver(callback).minimize({}, {}, params), 1);
  EXPECT_EQ(params, (std::vector<double>{5, 6}));
}

TEST(LMSolverTest, IterationLimitStillImproves) {
  FunctionCallback callback(&Rosenbrock, &RosenbrockJacobian);
  std::vector<double> params = {-1.2, 1};
  const std::vector<double> start = Rosenbrock(params);
  // Running out of iterations is reported as the negated limit. The best parameters so far are
  // still written back, so a negative result does not mean that they are untouched.
  EXPECT_EQ(Solver(callback).minimize({}, {}, params), -10);
  const std::vector<double> end = Rosenbrock(params);
  EXPECT_LT(end[0] * end[0] + end[1] * end[1], start[0] * start[0] + start[1] * start[1]);
}

// An affine fit is linear: the solver reaches the least-squares solution.
TEST(LMSolverTest, LinearProblemReachesTheClosedForm) {
  // The standard fixes the numbers of mt19937 but not those of normal_distribution, so the noise
  // may differ between libraries. The test stays valid because it compares with a solution
  // computed from the same noisy points.
  std::mt19937 rng(5u);
  std::normal_distribution<double> noise(0, 0.05);
  Points m1, m2;
  Eigen::MatrixXd a(40, 3);
  Eigen::VectorXd bu(40), bv(40);
  for (int i = 0; i < 40; ++i) {
    // The sources form a grid of 8 by 5 points: i = 19 gives x = 3 and y = 2. The points do not
    // share a line, so the normal equations have a unique solution.
    const float x = static_cast<float>(i % 8), y = static_cast<float>(i / 8);
    m1.push_back({x, y});
    m2.push_back({static_cast<float>(2 * x - y + 3 + noise(rng)),
                  static_cast<float>(0.5 * x + y - 1 + noise(rng))});
    a.row(i) << x, y, 1;
    // The targets are read back from the stored points, so the closed form sees the same rounding
    // to float as the solver. Using the double values would bring in a difference unrelated to the
    // solver.
    bu(i) = m2.back().x;
    bv(i) = m2.back().y;
  }
  algutils::Affine2DRefineCallback callback;
  // The start is the identity map, stored row by row: the first three values give u, the last
  // three give v.
  std::vector<double> params = {1, 0, 0, 0, 1, 0};
  // A positive result means the solver converged within its limit; running out of iterations would
  // give -10.
  EXPECT_GT(Solver(callback).minimize(m1, m2, params), 0);
  // Least squares through the normal equations. The two target coordinates share no parameters, so
  // they are solved apart with the same 3 by 3 matrix.
  const Eigen::VectorXd u = (a.transpose() * a).ldlt().solve(a.transpose() * bu);
  const Eigen::VectorXd v = (a.transpose() * a).ldlt().solve(a.transpose() * bv);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(params[static_cast<size_t>(k)], u(k), 1e-6);
    EXPECT_NEAR(params[static_cast<size_t>(k + 3)], v(k), 1e-6);
  }
}

TEST(LMSolverTest, Trace) {
  FunctionCallback callback(&Rosenbrock, &RosenbrockJacobian);
  std::vector<double> params = {-1.2, 1};
  testing::internal::CaptureStdout();
  Solver(callback, 1).minimize({}, {}, params);
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  // Splits at newlines. Text after the last newline would be dropped, so the line count below also
  // shows that each row is terminated.
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  // Three header lines, then one row for each of the 10 iterations that the limit allows, since
  // the solver does not converge from this start.
  ASSERT_EQ(lines.size(), 3u + 10u);
  EXPECT_EQ(lines[0], std::string(84, '*'));
  EXPECT_EQ(lines[1], "\titr\tnfJ\t\tSUM(r^2)\t\tx\t\tdx\t\tl\t\tlc");
  EXPECT_EQ(lines[2], std::string(84, '*'));
  for (int i = 3; i < 13; ++i) {
    int iter = 0, nfj = 0;
    char mark = '?';
    double s, x, dx, l, lc;
    // The leading %c reads the mark even when it is a blank, because %c does not skip white space.
    // The result 8 means that every column was parsed.
    ASSERT_EQ(sscanf(lines[static_cast<size_t>(i)].c_str(), "%c%10d %10d %le %le %le %le %le",
                     &mark, &iter, &nfj, &s, &x, &dx, &l, &lc),
              8)
        << lines[static_cast<size_t>(i)];
    EXPECT_EQ(iter, i - 2);
    // Only the last row, i = 12, carries a star; the rows before it start with a blank.
    EXPECT_EQ(mark, i == 12 ? '*' : ' ');
    EXPECT_EQ(lines[static_cast<size_t>(i)].size(),
              1u + 10 + 1 + 10 + 1 + 15 + 1 + 16 + 1 + 17 + 1 + 16 + 1 + 17);
  }
}

// ---- Models ------------------------------------------------------------------------

Point2f Map(const double h[9], Point2f p) {
  // There is no guard for w = 0, so callers must stay away from that line. With kHomography and
  // coordinates from 0 to 200, w lies between 0.96 and 1.08. The point (100, 80) has w = 1.024 and
  // maps to about (154.3, 77.1).
  const double w = h[6] * p.x + h[7] * p.y + h[8];
  return {static_cast<float>((h[0] * p.x + h[1] * p.y + h[2]) / w),
          static_cast<float>((h[3] * p.x + h[4] * p.y + h[5]) / w)};
}

// The last entry is 1, the scale that the fitted models are normalized to. Without a common scale
// the entries could not be compared one by one.
const double kHomography[9] = {1.2, 0.1, 30, -0.05, 0.9, 12, 0.0004, -0.0002, 1};

TEST(ModelTest, HomographyFromFourPairs) {
  // Four pairs give eight equations for the eight free entries. No three of the corners share a
  // line, so the solution is unique.
  const Points m1 = {{0, 0}, {100, 0}, {100, 80}, {0, 80}};
  Points m2;
  for (const Point2f& p : m1) m2.push_back(Map(kHomography, p));
  algutils::HomographyEstimatorCallback callback;
  std::vector<double> model;
  ASSERT_EQ(callback.fitModels(m1, m2, model), 1);
  ASSERT_EQ(model.size(), 9u);
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(model[static_cast<size_t>(k)], kHomography[k], 1e-5 * (1 + fabs(kHomography[k])));
  EXPECT_NEAR(model[8], 1.0, 1e-15);
}

TEST(ModelTest, HomographySubsets) {
  algutils::HomographyEstimatorCallback callback;
  const Points square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  struct Row {
    const char* name;
    Points m1, m2;
    bool accepted;
  };
  // Two rules are at work. A subset is refused when its last point lies on a line through two
  // others, as (2, 0) does between (0, 0) and (4, 0). It is also refused when the map flips some
  // triangles but not others: moving the third target to (1, 1) reverses only the triangle of the
  // last three points.
  const Row rows[] = {
      {"a square onto itself", square, square, true},
      {"the last point on a line through two others",
       {{0, 0}, {4, 0}, {4, 4}, {2, 0}},
       square,
       false},
      {"three collinear without the last point", {{0, 0}, {1, 1}, {2, 2}, {0, 4}}, square, true},
      {"mirrored in every triangle", square, {{0, 0}, {-4, 0}, {-4, 4}, {0, 4}}, true},
      {"mirrored in some triangles", square, {{0, 0}, {4, 0}, {1, 1}, {0, 4}}, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(callback.acceptSubset(row.m1, row.m2, 4), row.accepted) << row.name;
}

TEST(ModelTest, AffineAndPartialFits) {
  const double m[6] = {1.5, -0.25, 7, 0.5, 2, -3};
  // Three points off a common line fix all six entries. The first one, (1, 2), maps to (1.5 - 0.5
  // + 7, 0.5 + 4 - 3) = (8, 1.5).
  const Points m1 = {{1, 2}, {5, -1}, {-3, 4}};
  Points m2;
  for (const Point2f& p : m1)
    m2.push_back({static_cast<float>(m[0] * p.x + m[1] * p.y + m[2]),
                  static_cast<float>(m[3] * p.x + m[4] * p.y + m[5])});
  std::vector<double> model;
  algutils::Affine2DEstimatorCallback affine;
  ASSERT_EQ(affine.fitModels(m1, m2, model), 1);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(model[static_cast<size_t>(k)], m[k], 1e-6);
  // A rotation by 30 degrees, scale 2, shift (3, -1).
  const double a = 2 * cos(M_PI / 6), b = 2 * sin(M_PI / 6);
  // Two pairs are enough for the four unknowns a, b and the shift. With a about 1.732 and b = 1,
  // the point (1, 1) maps to about (3.732, 1.732).
  const Points p1 = {{1, 1}, {4, -2}};
  Points p2;
  for (const Point2f& p : p1)
    p2.push_back(
        {static_cast<float>(a * p.x - b * p.y + 3), static_cast<float>(b * p.x + a * p.y - 1)});
  algutils::AffinePartial2DEstimatorCallback partial;
  ASSERT_EQ(partial.fitModels(p1, p2, model), 1);
  EXPECT_NEAR(model[0], a, 1e-5);
  EXPECT_NEAR(model[3], b, 1e-5);
  EXPECT_NEAR(model[2], 3, 1e-5);
  EXPECT_NEAR(model[5], -1, 1e-5);
  // The repeated entries are compared exactly, because the 2 by 3 matrix holds the same a and b
  // twice, one of them with its sign changed. Refitting them separately would break this equality.
  EXPECT_EQ(model[0], model[4]);
  EXPECT_EQ(model[1], -model[3]);
}

TEST(ModelTest, HomographyResidualOnTheLineAtInfinity) {
  algutils::HomographyRefineCallback callback;
  // h6 x + h7 y + 1 = 0 at (x, y) = (1, 1) with h6 = h7 = -0.5.
  const std::vector<double> params = {1, 0, 0, 0, 1, 0, -0.5, -0.5};
  const Points m1 = {{1, 1}};
  const Points m2 = {{7, -3}};
  std::vector<double> r;
  Eigen::MatrixXd j;
  ASSERT_TRUE(callback.evaluate(m1, m2, params, &r, &j));
  // Where the denominator is 0 the projected point is taken as (0, 0) instead of dividing.
  // Residuals are projection minus target, so (7, -3) gives (-7, 3), and the Jacobian is all zero.
  EXPECT_EQ(r, (std::vector<double>{-7, 3}));
  EXPECT_TRUE(j.isZero());
  // Refusals.
  EXPECT_FALSE(callback.evaluate(m1, m2, {1, 2, 3}, &r, &j));
  EXPECT_FALSE(callback.evaluate(m1, {}, params, &r, &j));
  EXPECT_FALSE(callback.evaluate(m1, m2, params, nullptr, &j));
}

// ---- EstimateTransform ------------------------------------------------------------------

class EstimateTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  void* PointMatrix(const Points& points) {
    void* m = Matrix({1, static_cast<int>(points.size())}, QVOP_MATRIX_32FC2);
    // The points are written one after another, which relies on Point2f being two packed floats,
    // just like one element of a 32FC2 matrix.
    auto* data = static_cast<Point2f*>(QVOP_Matrix_Ptr2(m, nullptr));
    for (size_t i = 0; i < points.size(); ++i) data[i] = points[i];
    return m;
  }
  // The order of the outputs differs from the library call: this helper takes M before the mask,
  // the library takes the mask first. Both are void pointers, so the compiler does not notice a
  // swap.
  int Estimate(const Points& m1, const Points& m2, void* M, void* mask,
               const qvivs_alg_utils_estimate_transform_param_tag& param) {
    return QVIVS_ALG_Utils_EstimateTransform(handle_, PointMatrix(m1), PointMatrix(m2), mask, M,
                                             &param);
  }
  // Reads the elements as one dense block without looking at row steps, so it fits only matrices
  // without padding. Each element is widened to double according to its base type.
  static std::vector<double> Values(void* M) {
    std::vector<double> values;
    const int base = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(M));
    const auto* data = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(M, nullptr));
    const int count = QVOP_Matrix_Rows(M) * QVOP_Matrix_Cols(M);
    for (int k = 0; k < count; ++k) values.push_back(ReadValue(data + k * kBaseBytes[base], base));
    return values;
  }
};

// Seeded pairs through kHomography, `outliers` of them moved far away.
void HomographyPairs(int n, int outliers, uint32_t seed, Points& m1, Points& m2,
                     std::vector<uint8_t>& truth) {
  // The draws go straight into the points, and each outlier uses two more. Changing the number of
  // outliers therefore also changes the points that follow the first one.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(0, 200);
  m1.clear();
  m2.clear();
  truth.clear();
  for (int i = 0; i < n; ++i) {
    const Point2f p = {coordinate(rng), coordinate(rng)};
    Point2f q = Map(kHomography, p);
    // Spreads the outliers evenly: 30 pairs with 6 outliers give the indices 1, 6, 11, 16, 21 and
    // 26. For 40 and 12 the spacing is 3, which offers 13 places, and the count of zeros stops
    // after the twelfth. n must not be smaller than `outliers`, or the spacing becomes 0 and the
    // remainder divides by zero.
    const bool outlier = i % (n / std::max(outliers, 1)) == 1 && outliers > 0 &&
                         static_cast<int>(std::count(truth.begin(), truth.end(), 0)) < outliers;
    if (outlier) q = {q.x + 40 + coordinate(rng), q.y - 35 - coordinate(rng)};
    m1.push_back(p);
    m2.push_back(q);
    truth.push_back(outlier ? 0 : 1);
  }
}

TEST_F(EstimateTest, RansacFindsTheHomographyAndItsInliers) {
  Points m1, m2;
  std::vector<uint8_t> truth;
  HomographyPairs(30, 6, 11u, m1, m2, truth);
  // Checks the test data itself: without six planted outliers the mask comparison below would
  // prove less than it claims.
  ASSERT_EQ(std::count(truth.begin(), truth.end(), 0), 6);
  void* M = Matrix({3, 3}, QVOP_MATRIX_64F);
  void* mask = Matrix({1, 30}, QVOP_MATRIX_8U);
  qvivs_alg_utils_estimate_transform_param_tag param{};
  param.method = QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC;
  ASSERT_EQ(Estimate(m1, m2, M, mask, param), 0) << LastMessage();
  const std::vector<double> h = Values(M);
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(h[static_cast<size_t>(k)], kHomography[k], 1e-3 * (1 + fabs(kHomography[k])));
  const auto* bytes = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(mask, nullptr));
  // The mask has to match the planted truth pair by pair, so one outlier let in or one good pair
  // lost fails the test.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 30), truth);
  // The caller's record keeps its zero fields.
  EXPECT_EQ(param.ransacReprojThreshold, 0);
  EXPECT_EQ(param.confidence, 0);
  EXPECT_EQ(param.maxIters, 0);
}

TEST_F(EstimateTest, FourPairsAreFittedDirectly) {
  const Points m1 = {{0, 0}, {100, 0}, {100, 80}, {0, 80}};
  Points m2;
  for (const Point2f& p : m1) m2.push_back(Map(kHomography, p));
  void* M = Matrix({3, 3}, QVOP_MATRIX_32F);
  // The mask is a float matrix here, so the result has to be written in the type of the caller's
  // matrix and reads back as 1.0.
  void* mask = Matrix({1, 4}, QVOP_MATRIX_32F);
  qvivs_alg_utils_estimate_transform_param_tag param{};
  param.method = QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC;
  ClearLog();
  ASSERT_EQ(Estimate(m1, m2, M, mask, param), 0);
  const std::vector<double> h = Values(M);
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(h[static_cast<size_t>(k)], kHomography[k], 1e-4 * (1 + fabs(kHomography[k])));
  EXPECT_EQ(Values(mask), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_TRUE(Lines().empty());
}

// All points: exact pairs are refined without a word; with outliers the
// refinement runs its 10 iterations, says so and the result still stands.
TEST_F(EstimateTest, AllPointsAreRefined) {
  for (int outliers : {0, 6}) {
    SCOPED_TRACE(outliers);
    Points m1, m2;
    std::vector<uint8_t> truth;
    HomographyPairs(30, outliers, 1u, m1, m2, truth);
    void* M = Matrix({3, 3}, QVOP_MATRIX_64F);
    // The zeroed record selects the homography and the fit over all points, with neither RANSAC
    // nor a mask.
    qvivs_alg_utils_estimate_transform_param_tag param{};
    ClearLog();
    ASSERT_EQ(Estimate(m1, m2, M, nullptr, param), 0);
    const std::vector<double> h = Values(M);
    if (outliers == 0) {
      EXPECT_TRUE(Lines().empty()) << LastMessage();
      for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(h[static_cast<size_t>(k)], kHomography[k], 1e-4 * (1 + fabs(kHomography[k])));
    } else {
      const auto lines = Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, "Warning");
      EXPECT_EQ(lines[0].function, "EstimateHomograhpy");
      // The texts are compared letter by letter, so a change to the function name or the message
      // in the library has to be made here too.
      EXPECT_EQ(lines[0].message, "Homography refine failed!\n");
      for (double value : h) EXPECT_TRUE(std::isfinite(value));
      EXPECT_EQ(h[8], 1.0);
    }
  }
}

TEST_F(EstimateTest, DegenerateSourcesFail) {
  // All sources lie on the line x = 5, so no choice of four pairs determines a homography.
  const Points m1 = {{5, 0}, {5, 10}, {5, 20}, {5, 30}, {5, 40}};
  const Points m2 = {{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}};
  void* M = Matrix({3, 3}, QVOP_MATRIX_64F);
  auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(M, nullptr));
  // The pattern covers nine doubles, 72 bytes. Finding it intact afterwards shows that a failed
  // estimate does not touch M, not even in part.
  memset(data, 0xA5, 72);
  qvivs_alg_utils_estimate_transform_param_tag param{};
  EXPECT_EQ(Estimate(m1, m2, M, nullptr, param), -1);
  for (int k = 0; k < 72; ++k) ASSERT_EQ(data[k], 0xA5);
}

TEST_F(EstimateTest, AffinePaths) {
  const double m[6] = {1.5, -0.25, 7, 0.5, 2, -3};
  auto apply = [&](Point2f p) {
    return Point2f{static_cast<float>(m[0] * p.x + m[1] * p.y + m[2]),
                   static_cast<float>(m[3] * p.x + m[4] * p.y + m[5])};
  };
  Points m1 = {{1, 2}, {5, -1}, {-3, 4}};
  Points m2;
  for (const Point2f& p : m1) m2.push_back(apply(p));
  qvivs_alg_utils_estimate_transform_param_tag param{};
  param.type = QVIVS_ALG_UTILS_TRANSFORM_TYPE_AFFINE;
  void* M = Matrix({2, 3}, QVOP_MATRIX_64F);
  ASSERT_EQ(Estimate(m1, m2, M, nullptr, param), 0);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(Values(M)[static_cast<size_t>(k)], m[k], 1e-6);
  // More pairs, the first three off the map: the refinement over all fixes it.
  std::mt19937 rng(3u);
  std::uniform_real_distribution<float> coordinate(-50, 50);
  for (int i = 0; i < 20; ++i) {
    const Point2f p = {coordinate(rng), coordinate(rng)};
    // The new pairs are appended, so the three original ones stay in front, where the initial fit
    // takes its points.
    m1.push_back(p);
    m2.push_back(apply(p));
  }
  // One target is off by 0.5 and stays in the refinement, so least squares spreads its error over
  // all 23 pairs. That is why the tolerance below is 0.05 and not 1e-6.
  m2[0].x += 0.5f;
  ASSERT_EQ(Estimate(m1, m2, M, nullptr, param), 0);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(Values(M)[static_cast<size_t>(k)], m[k], 0.05);
}

// Collinear first three sources give no finite map: refused, M unwritten.
TEST_F(EstimateTest, NonFiniteModelIsRefused) {
  // The fourth point is off the line, so the set as a whole would determine a map. The refusal
  // comes from the initial fit on the first three pairs.
  const Points m1 = {{0, 0}, {1, 1}, {2, 2}, {3, 7}};
  const Points m2 = {{0, 0}, {1, 1}, {2, 2}, {3, 7}};
  qvivs_alg_utils_estimate_transform_param_tag param{};
  param.type = QVIVS_ALG_UTILS_TRANSFORM_TYPE_AFFINE;
  void* M = Matrix({2, 3}, QVOP_MATRIX_64F);
  auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(M, nullptr));
  memset(data, 0xA5, 48);
  EXPECT_EQ(Estimate(m1, m2, M, nullptr, param), -1);
  for (int k = 0; k < 48; ++k) ASSERT_EQ(data[k], 0xA5);
}

TEST_F(EstimateTest, PartialMapWithTwoPairsIsUnrefined) {
  const Points m1 = {{1, 1}, {4, -2}};
  const Points m2 = {{2, 5}, {8, -1}};
  qvivs_alg_utils_estimate_transform_param_tag param{};
  param.type = QVIVS_ALG_UTILS_TRANSFORM_TYPE_PARTIAL_AFFINE;
  param.method = QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC;
  void* M = Matrix({2, 3}, QVOP_MATRIX_64F);
  void* mask = Matrix({1, 2}, QVOP_MATRIX_8U);
  ASSERT_EQ(Estimate(m1, m2, M, mask, param), 0);
  std::vector<double> expected;
  // The expected map comes from the same model code run on the same pairs, so the results can be
  // compared exactly. Here a = 2, b = 0 and the shift is (0, 3). A refinement step could change
  // the last bits.
  algutils::AffinePartial2DEstimatorCallback().fitModels(m1, m2, expected);
  EXPECT_EQ(Values(M), expected);
}

TEST_F(EstimateTest, NegativeMethodDirectly) {
  qvivs_alg_utils_estimate_transform_param_tag param{};
  param.method = -1;
  const Points five = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 3}};
  void* M = Matrix({3, 3}, QVOP_MATRIX_64F);
  // The plain function is called on the first unit, without the handle, so the negative method
  // reaches the estimator itself.
  auto& unit = *platform_->units()[0];
  ClearLog();
  EXPECT_EQ(
      algutils::EstimateTransform_c(unit, PointMatrix(five), PointMatrix(five), nullptr, M, &param),
      -1);
  // Must stop the test when nothing was logged, because back() on an empty list is undefined.
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back().level, "Warning");
  EXPECT_EQ(Lines().back().function, "EstimateHomograhpy");
  EXPECT_EQ(Lines().back().message, "Unsupported method!\n");
  // Four pairs are fitted whatever the method.
  const Points four(five.begin(), five.begin() + 4);
  EXPECT_EQ(
      algutils::EstimateTransform_c(unit, PointMatrix(four), PointMatrix(four), nullptr, M, &param),
      0);
}

TEST_F(EstimateTest, SizeMismatchWritesNothing) {
  void* M = Matrix({2, 3}, QVOP_MATRIX_64F);
  auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(M, nullptr));
  memset(data, 0xA5, 48);
  ClearLog();
  // Three values cannot fill the six elements of M. The mismatch is logged and the 48 bytes keep
  // their pattern.
  algutils::Vec2MatrixBase(std::vector<double>{1, 2, 3}, M);
  for (int k = 0; k < 48; ++k) ASSERT_EQ(data[k], 0xA5);
  EXPECT_EQ(LastMessage(), "Size mismatch!\n");
  EXPECT_EQ(LastFunction(), "Vec2MatrixBase");
}

// Two RANSAC estimations at once get their single-thread results: each run
// draws from its own generator.
TEST_F(EstimateTest, ConcurrentRunsKeepTheirResults) {
  Points m1, m2;
  std::vector<uint8_t> truth;
  HomographyPairs(40, 12, 21u, m1, m2, truth);
  algutils::HomographyEstimatorCallback callback;
  // Each call builds its own estimator, while the callback and the points are shared by reference.
  // The threads must therefore only read them; model and mask are separate for each run.
  auto run = [&](std::vector<double>& model, std::vector<uint8_t>& mask) {
    algutils::RANSACEstimator<Point2f, Point2f> ransac;
    ransac.bindCallback(&callback);
    ransac.subsetSize = 4;
    ransac.inlierThreshold = 0.01;  // tight: many iterations
    ransac.confidence = 0.999999;
    ransac.maxIters = 400;
    return ransac.estimate(m1, m2, model, mask);
  };
  std::vector<double> alone_model;
  std::vector<uint8_t> alone_mask;
  // The reference is computed before the threads start. If the generator were shared, the parallel
  // runs would take draws from each other and could end with another model.
  ASSERT_TRUE(run(alone_model, alone_mask));
  std::vector<double> models[2];
  std::vector<uint8_t> masks[2];
  std::thread a([&] { run(models[0], masks[0]); });
  std::thread b([&] { run(models[1], masks[1]); });
  // Both threads must be joined before their results are read, and before the locals they refer to
  // go out of scope.
  a.join();
  b.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(models[t], alone_model);
    EXPECT_EQ(masks[t], alone_mask);
  }
}

// ---- PerspectiveTransform ----------------------------------------------------------------

class PerspectiveTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // Writes the values densely and row by row, so `values` must not hold more than rows * cols
  // entries.
  void* TransformMatrix(int rows, int cols, int base, const std::vector<double>& values) {
    void* m = Matrix({rows, cols}, Code(base));
    auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    for (size_t k = 0; k < values.size(); ++k)
      WriteValue(data + k * kBaseBytes[base], base, values[k]);
    return m;
  }
  // The library call takes arrays of sources, matrices and destinations with a common count. The
  // tests pass arrays of length 1.
  int Transform(void* src, void* M, void* dst) {
    void* s[1] = {src};
    void* m[1] = {M};
    void* d[1] = {dst};
    return QVIVS_ALG_Utils_PerspectiveTransform(handle_, s, 1, m, d);
  }
};

TEST_F(PerspectiveTest, PointsThroughTheirMatrix) {
  struct Row {
    const char* name;
    int base;         // of the points
    int matrix_base;  // of M
    std::vector<double> m;
    std::vector<double> in;
    std::vector<double> out;
  };
  const double third = 1.0 / 3.0;
  // The expected values follow from x' = (row 0 . (x, y, 1)) / w. In the affine row, (1, 2) gives
  // 2 + 2 + 3 = 7 and -1 + 1 + 4 = 4 with w = 1. In the second row w is 1e-8, below 2^-23 (about
  // 1.19e-7), so the result is 0 instead of a huge quotient.
  const Row rows[] = {
      {"identity copies",
       F32,
       F32,
       {1, 0, 0, 0, 1, 0, 0, 0, 1},
       {0.1, -7.3, 1e20, 3},
       {static_cast<float>(0.1), static_cast<float>(-7.3), static_cast<float>(1e20), 3}},
      {"weight within 2^-23", F32, F32, {1, 0, 5, 0, 1, 5, 0, 0, 1e-8}, {2, 3}, {0, 0}},
      {"affine last row", F32, F32, {2, 1, 3, -1, 0.5, 4, 0, 0, 1}, {1, 2}, {7, 4}},
      {"projective", F32, F32, {1, 0, 0, 0, 1, 0, 0, 0, 2}, {3, 1}, {1.5, 0.5}},
      {"64F points, 32F matrix: double",
       F64,
       F32,
       {1, 0, 0, 0, 1, 0, 0, 0, 3},
       {1, 2},
       {third, 2 * third}},
      {"32F points, 64F matrix: double then rounded",
       F32,
       F64,
       {third, 0, 0, 0, 1, 0, 0, 0, 1},
       {1, 0},
       {static_cast<float>(third), 0}},
      // In single precision 1 + 2^-30 is 1 and the difference vanishes.
      {"32F points, 64F matrix: no single-precision step",
       F32,
       F64,
       {1 + ldexp(1.0, -30), -1, 0, 0, 1, 0, 0, 0, 1},
       {1e4, 1e4},
       {static_cast<float>(1e4 * ldexp(1.0, -30)), 1e4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // `in` lists x and y in turn, so its size must be even; value 2 * i + k is channel k of point
    // i.
    const int n = static_cast<int>(row.in.size()) / 2;
    Tensor src = Make({1, n}, Code(row.base, 2));
    Tensor dst = Make({1, n}, Code(row.base, 2));
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 2; ++k) {
        int index[2] = {0, i};
        WriteValue(src.At(index, k), row.base, row.in[static_cast<size_t>(2 * i + k)]);
      }
    ASSERT_EQ(Transform(src.matrix, TransformMatrix(3, 3, row.matrix_base, row.m), dst.matrix), 0);
    ExpectValues(dst, row.out, row.name);
  }
}

// Padded steps give the values of a dense copy; four channels through a
// 5x5 matrix use the general formula.
TEST_F(PerspectiveTest, StepsAndChannelCounts) {
  const std::vector<double> h = {1.1, 0.2, 3, -0.4, 0.9, 1, 0.001, 0.002, 1};
  // A row holds 4 points of 8 bytes, 32 in total, so a step of 40 leaves 8 bytes of padding. The
  // padded destination uses 48, so mixing up the two steps would change the result.
  Tensor padded = Make({2, 3, 4}, Code(F32, 2), {3 * 40, 40, 8});
  Tensor dense = Make({2, 3, 4}, Code(F32, 2));
  int counter = 0;
  ForEachIndex({2, 3, 4}, [&](const int* index) {
    for (int k = 0; k < 2; ++k) {
      // The 48 values run from -20 to 38.75. With the small entries in the last row of h, w stays
      // near 1 and no point falls under the zero rule for tiny weights.
      const double v = counter++ * 1.25 - 20;
      WriteValue(padded.At(index, k), F32, v);
      WriteValue(dense.At(index, k), F32, v);
    }
  });
  Tensor out_padded = Make({2, 3, 4}, Code(F32, 2), {3 * 48, 48, 8});
  Tensor out_dense = Make({2, 3, 4}, Code(F32, 2));
  void* M = TransformMatrix(3, 3, F32, h);
  ASSERT_EQ(Transform(padded.matrix, M, out_padded.matrix), 0);
  ASSERT_EQ(Transform(dense.matrix, M, out_dense.matrix), 0);
  EXPECT_EQ(ValuesOf(out_padded), ValuesOf(out_dense));
  // A dense source into a padded destination: only the source merges.
  Tensor out_mixed = Make({2, 3, 4}, Code(F32, 2), {3 * 48, 48, 8});
  ASSERT_EQ(Transform(dense.matrix, M, out_mixed.matrix), 0);
  EXPECT_EQ(ValuesOf(out_mixed), ValuesOf(out_dense));

  std::vector<double> m5(25, 0);
  // In a 5 by 5 matrix stored by rows, 6 * i is the diagonal. The last entry is 4 and the rest of
  // its row is 0, so w is 4 for any point.
  for (int i = 0; i < 5; ++i)
    m5[static_cast<size_t>(6 * i)] = i < 4 ? i + 1 : 4;  // diag(1, 2, 3, 4, 4)
  m5[4] = 10;                                            // row 0 offset
  Tensor four = Make({1, 1}, Code(F32, 4));
  Tensor four_out = Make({1, 1}, Code(F32, 4));
  int index[2] = {0, 0};
  // The point is (1, 2, 3, 4). Its first output is (1 * 1 + 10) / 4 = 2.75, the second 2 * 2 / 4 =
  // 1.
  for (int k = 0; k < 4; ++k) WriteValue(four.At(index, k), F32, k + 1);
  ASSERT_EQ(Transform(four.matrix, TransformMatrix(5, 5, F32, m5), four_out.matrix), 0);
  // w = 4; out_j = (row j . (p, 1)) / 4.
  ExpectValues(four_out, {11 / 4.0, 4 / 4.0, 9 / 4.0, 16 / 4.0}, "four channels");
}

TEST_F(PerspectiveTest, EveryUnitOfTheChipPlatformRunsThePlainKernels) {
  // The helper gets the expected kernel and a call to make. The call has to use the chip handle it
  // is given, not handle_, or it would exercise the wrong platform.
  ExpectEveryChipUnitRuns<algutils::Op::PerspectiveTransform>(
      &algutils::PerspectiveTransform_c, [&](void* chip) {
        // The tensors are built inside the callback, so each call works on its own buffers and
        // does not see the output of an earlier one.
        Tensor src = Make({1, 1}, Code(F32, 2));
        Tensor dst = Make({1, 1}, Code(F32, 2));
        int index[2] = {0, 0};
        WriteValue(src.At(index, 0), F32, 1);
        WriteValue(src.At(index, 1), F32, 2);
        void* s[1] = {src.matrix};
        void* m[1] = {TransformMatrix(3, 3, F32, {1, 0, 0, 0, 1, 0, 0, 0, 1})};
        void* d[1] = {dst.matrix};
        return QVIVS_ALG_Utils_PerspectiveTransform(chip, s, 1, m, d);
      });
}

}  // namespace geometry_test
