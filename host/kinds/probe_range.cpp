/*
 * Finds the inputs at which a function leaves one table end and reaches the other, by calling it.
 * It steps out from 0 by powers of two, upward first and then downward, until it meets an end
 * unlike the value at 0, then bisects for each edge.
 */
#include "probe_range.h"

#include <cmath>

namespace host {

namespace {

constexpr int kBisections = 60;
constexpr int kLargestPower = 30;

// Bisects [inside, outside] to where `holds` stops being true.
double boundary(const std::function<bool(double)>& holds, double inside, double outside) {
    for (int i = 0; i < kBisections; ++i) {
        const double middle = inside + (outside - inside) / 2;
        (holds(middle) ? inside : outside) = middle;
    }
    return inside;
}

// Rounds a probed boundary to 1/1024, which the bisection reaches exactly.
double tidy(double value) {
    return std::round(value * 1024.0) / 1024.0;
}

} // namespace

std::optional<std::pair<double, double>> probe_range(const std::function<double(double)>& f,
                                                     double first_end, double last_end) {
    const double at_zero = f(0.0);
    auto is_end = [&](double y) { return y == first_end || y == last_end; };
    for (double direction : {1.0, -1.0}) {
        double before = 0.0;
        for (int power = 0; power <= kLargestPower; ++power) {
            const double x = direction * std::ldexp(1.0, power);
            const double far_end = f(x);
            if (!is_end(far_end) || far_end == at_zero) {
                before = x;
                continue;
            }
            // For a value clamped to 0..100, f(64) is 64 and f(128) is 100, so this bisects 64 to
            // 128 and settles at 100.
            const double far_side = boundary([&](double v) { return f(v) != far_end; }, before, x);
            // When f(0) lies between the ends there is no stop to leave, and the range starts at 0
            // itself.
            double near_side = 0.0;
            if (is_end(at_zero))
                near_side = boundary([&](double v) { return f(v) == at_zero; }, 0.0, far_side);
            return std::pair{tidy(std::min(near_side, far_side)),
                             tidy(std::max(near_side, far_side))};
        }
    }
    return std::nullopt;
}

} // namespace host
