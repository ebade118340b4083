/*
 * Turns a three-sample output history into a value at a later time t. PlanExtrapolation picks the
 * branch and the time differences once per step, ApplyExtrapolation uses that plan for each
 * output, and ExtrapolateOutput chains the two for a single value.
 */
#include "extrapolation.h"

namespace {
// Every divisor is at least this far from zero.
constexpr double kGuard = 1e-12;
}  // namespace

OutputExtrapolation PlanExtrapolation(int order, double t, double t0, double t1, double t2) {
    OutputExtrapolation p{};
    p.dt = t - t0;
    p.d01 = t0 - t1;
    p.d12 = t1 - t2;
    p.d02 = t0 - t2;
    // A negative t1 marks an empty place, and a t1 within kGuard of t0 would make d01 almost zero,
    // so any order falls back to holding y0.
    if (order == 0 || t1 < 0.0 || t1 + kGuard > t0) {
        p.kind = OutputExtrapolation::Hold;
    } else if (order == 1 || ((order == 2 || order == 3) && (t2 < 0.0 || t2 + kGuard > t1))) {
        p.kind = OutputExtrapolation::Linear;
    } else if (order == 2) {
        p.kind = OutputExtrapolation::Quadratic;
    } else if (order == 3) {
        p.kind = OutputExtrapolation::LeastSquares;
        p.r1 = t1 - t0;
        p.r2 = t2 - t0;
        p.S = p.r1 * p.r1 + p.r2 * p.r2;
        p.T = p.r1 + p.r2;
        p.D = 3.0 * p.S - p.T * p.T;
    } else {
        p.kind = OutputExtrapolation::Unchanged;
    }
    return p;
}

bool ApplyExtrapolation(const OutputExtrapolation& p, double y0, double y1, double y2, double* y) {
    switch (p.kind) {
    case OutputExtrapolation::Hold:
        *y = y0;
        return true;
    case OutputExtrapolation::Linear:
        *y = y0 + ((y0 - y1) / p.d01) * p.dt;
        return true;
    case OutputExtrapolation::Quadratic: {
        double d1 = (y0 - y1) / p.d01;
        double d2 = (d1 - (y1 - y2) / p.d12) / p.d02;
        *y = (y0 + (d1 + p.d01 * d2) * p.dt) + (d2 * p.dt) * p.dt;
        return true;
    }
    case OutputExtrapolation::LeastSquares: {
        double Y = (y0 + y1) + y2;
        double P = p.r1 * y1 + p.r2 * y2;
        *y = ((3.0 * P - p.T * Y) / p.D) * p.dt + (Y * p.S - P * p.T) / p.D;
        return true;
    }
    case OutputExtrapolation::Unchanged:
        break;
    }
    return false;
}

bool ExtrapolateOutput(int order, double t, double t0, double t1, double t2, double y0, double y1,
                       double y2, double* y) {
    return ApplyExtrapolation(PlanExtrapolation(order, t, t0, t1, t2), y0, y1, y2, y);
}
