// Tracks the offset and the rate of the slave's clock against the host's through the
// correlation points, as an oscillator's rate really moves: a random walk (temperature, ageing)
// whose size no one knows in advance.
//
// Each of RATE_TRACKER_MODELS two-state Kalman filters (offset and rate) assumes its own wander,
// from a crystal in a quiet room to one in an engine bay (0.01 to 10 ppm per square root of a
// second), and its own way in which a slave reads its clock within the round trip (anywhere in
// it, or at one end); a filter that assumes more wander forgets old points sooner. Every point
// updates them all, and each scores how well it foretold the point (the likelihood of its
// prediction, with a memory of a few hundred points); the estimate used is the filters' own, each
// weighed by its likelihood against the others' (Bayesian model averaging). A steady oscillator is
// thus followed by a filter that averages over minutes, a wandering one by a filter that follows
// the rate. Offsets are in nanoseconds of host time less counter time, relative to an origin the
// caller keeps; the rate is host nanoseconds per counter nanosecond less one.
#ifndef MEASLINK_CLOCK_RATE_TRACKER_H
#define MEASLINK_CLOCK_RATE_TRACKER_H

#include <array>
#include <cstddef>

namespace measlink_internal {

inline constexpr size_t RATE_TRACKER_MODELS = 14;

class RateTracker {
public:
    // Forgets everything.
    void reset();

    // One point: counter time x and host less counter y (both ns from the origin), h2 the square
    // of the half round trip (ns^2) within which the slave read its clock.
    void add(double x, double y, double h2);

    // The slave's clock stepped just before the point (x, y, h2): every filter's offset starts
    // again from that point; the rates stay (the oscillator did not change).
    void step(double x, double y, double h2);

    bool started() const { return points_ > 0; }
    size_t points() const { return points_; }

    // The estimate at counter time x (ahead of the newest point or at it).
    double offsetAt(double x) const;
    double sigmaAt(double x) const;
    double rate() const;
    double rateSigma() const;
    // The wander that the estimate behaves as if it assumed, ppm per sqrt(s).
    double wanderPpm() const;
    double newestX() const { return x_; }

private:
    struct Filter {
        double a = 0.0;  // offset at x_
        double b = 0.0;  // rate
        double paa = 0.0;
        double pab = 0.0;
        double pbb = 0.0;
        double score = 0.0;
    };
    static void predict(const Filter& f, double dx, double q, Filter& out);
    std::array<double, RATE_TRACKER_MODELS> weights() const;

    std::array<Filter, RATE_TRACKER_MODELS> filters_{};
    double x_ = 0.0;  // counter time of the newest point
    size_t points_ = 0;
};

}  // namespace measlink_internal

#endif
