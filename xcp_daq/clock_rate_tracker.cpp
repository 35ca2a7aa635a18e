// A bank of offset-and-rate Kalman filters; see clock_rate_tracker.h.
#include "xcp_daq/clock_rate_tracker.h"

#include <algorithm>
#include <cmath>

namespace measlink_internal {

namespace {

// The filters' wander, ppm per sqrt(s), each about three times the one before.
constexpr std::array<double, 7> WANDER_PPM = {0.01, 0.03, 0.1, 0.3, 1.0, 3.0, 10.0};
// A score forgets a point's share at this rate: a memory of about 1000 points (a quarter of an
// hour at a point a second), long enough to tell neighbouring filters apart (a shorter one lets
// a few unlucky points hand the estimate to a filter that forgets too soon), short enough to
// follow a change.
constexpr double SCORE_MEMORY = 1000.0;
// Before the first points, the rate is unknown (garbage answers give rates far beyond 1 in
// either direction; they are for the plausibility checks to see, not for a prior to hide).
constexpr double RATE_PRIOR_VARIANCE = 1.0;
constexpr double SECOND_NSEC = 1e9;

// How a point's midpoint scatters within its interval of half width h: as if read anywhere in
// it (variance h^2/3), or at one of its ends, as by a slave that reads its clock as soon as the
// command is in and answers later (h^2).
constexpr std::array<double, 2> READING_VARIANCE = {1.0 / 3.0, 1.0};

double wanderOf(size_t model) { return WANDER_PPM[model % WANDER_PPM.size()]; }

// Rate variance added per nanosecond of counter time.
double processNoise(size_t model) {
    const double perSqrtSecond = wanderOf(model) * 1e-6;
    return perSqrtSecond * perSqrtSecond / SECOND_NSEC;
}

double readingVariance(size_t model, double halfSpanSquared) {
    return READING_VARIANCE[model / WANDER_PPM.size()] * halfSpanSquared;
}

}  // namespace

void RateTracker::reset() {
    filters_ = {};
    x_ = 0.0;
    points_ = 0;
}

void RateTracker::predict(const Filter& f, double dx, double q, Filter& out) {
    // The rate walks: over dx, the offset gains b*dx and the integrated walk's variance.
    const double span = std::fabs(dx);
    out = f;
    out.a = f.a + f.b * dx;
    out.paa = f.paa + 2.0 * dx * f.pab + dx * dx * f.pbb + q * span * span * span / 3.0;
    out.pab = f.pab + dx * f.pbb + q * span * dx / 2.0;
    out.pbb = f.pbb + q * span;
}

void RateTracker::add(double x, double y, double h2) {
    if (points_ == 0) {
        for (size_t m = 0; m < filters_.size(); ++m) {
            Filter& f = filters_[m];
            f = Filter{};
            f.a = y;
            f.paa = readingVariance(m, h2);
            f.pbb = RATE_PRIOR_VARIANCE;
        }
        x_ = x;
        points_ = 1;
        return;
    }
    const double dx = x - x_;
    const double keep = 1.0 - 1.0 / SCORE_MEMORY;
    for (size_t m = 0; m < filters_.size(); ++m) {
        Filter p;
        predict(filters_[m], dx, processNoise(m), p);
        const double innovation = y - p.a;
        const double s = p.paa + readingVariance(m, h2);
        const double ka = p.paa / s;
        const double kb = p.pab / s;
        Filter& f = filters_[m];
        f.a = p.a + ka * innovation;
        f.b = p.b + kb * innovation;
        f.paa = (1.0 - ka) * p.paa;
        f.pab = (1.0 - ka) * p.pab;
        f.pbb = p.pbb - kb * p.pab;
        // Log-likelihood of the prediction (less the constant).
        const double logLikelihood = -0.5 * (innovation * innovation / s + std::log(s));
        f.score = keep * p.score + logLikelihood;
    }
    x_ = x;
    ++points_;
}

void RateTracker::step(double x, double y, double h2) {
    const double dx = x - x_;
    for (size_t m = 0; m < filters_.size(); ++m) {
        Filter p;
        predict(filters_[m], dx, processNoise(m), p);
        p.a = y;
        p.paa = readingVariance(m, h2);
        p.pab = 0.0;
        filters_[m] = p;
    }
    x_ = x;
}

std::array<double, RATE_TRACKER_MODELS> RateTracker::weights() const {
    // Each filter's share: its likelihood against the others'. A single surprising point moves
    // the shares a little; a change of the wander moves them over a few tens of points.
    std::array<double, RATE_TRACKER_MODELS> w{};
    double best = filters_[0].score;
    for (const Filter& f : filters_) best = std::max(best, f.score);
    double sum = 0.0;
    for (size_t m = 0; m < filters_.size(); ++m) {
        w[m] = std::exp(filters_[m].score - best);
        sum += w[m];
    }
    for (double& v : w) v /= sum;
    return w;
}

double RateTracker::offsetAt(double x) const {
    const std::array<double, RATE_TRACKER_MODELS> w = weights();
    double sum = 0.0;
    for (size_t m = 0; m < filters_.size(); ++m) {
        sum += w[m] * (filters_[m].a + filters_[m].b * (x - x_));
    }
    return sum;
}

double RateTracker::sigmaAt(double x) const {
    const std::array<double, RATE_TRACKER_MODELS> w = weights();
    const double mean = offsetAt(x);
    double variance = 0.0;
    for (size_t m = 0; m < filters_.size(); ++m) {
        Filter p;
        predict(filters_[m], x - x_, processNoise(m), p);
        variance += w[m] * (std::max(0.0, p.paa) + (p.a - mean) * (p.a - mean));
    }
    return std::sqrt(variance);
}

double RateTracker::rate() const {
    const std::array<double, RATE_TRACKER_MODELS> w = weights();
    double sum = 0.0;
    for (size_t m = 0; m < filters_.size(); ++m) sum += w[m] * filters_[m].b;
    return sum;
}

double RateTracker::rateSigma() const {
    const std::array<double, RATE_TRACKER_MODELS> w = weights();
    const double mean = rate();
    double variance = 0.0;
    for (size_t m = 0; m < filters_.size(); ++m) {
        const double d = filters_[m].b - mean;
        variance += w[m] * (std::max(0.0, filters_[m].pbb) + d * d);
    }
    return std::sqrt(variance);
}

double RateTracker::wanderPpm() const {
    // The shares' geometric mean: the wander that the estimate behaves as if it assumed.
    const std::array<double, RATE_TRACKER_MODELS> w = weights();
    double logSum = 0.0;
    for (size_t m = 0; m < filters_.size(); ++m) logSum += w[m] * std::log(wanderOf(m));
    return std::exp(logSum);
}

}  // namespace measlink_internal
