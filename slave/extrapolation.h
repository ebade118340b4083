// Output extrapolation over a three-sample history (newest first), shared by
// the slave's pipelined steps and the import plug-in. Built with
// -ffp-contract=off in every build, so both give the same bits.
#pragma once

// The rule for one time t, worked out once for all outputs of a step.
struct OutputExtrapolation {
    enum Kind { Hold, Linear, Quadratic, LeastSquares, Unchanged };
    Kind kind;
    double dt;    // t - t0
    double d01;   // t0 - t1
    double d12;   // t1 - t2
    double d02;   // t0 - t2
    // Least squares, with the times taken relative to t0 (t0 itself is 0):
    // the absolute form cancels at large t.
    double r1, r2;  // t1 - t0, t2 - t0
    double S, T, D;
};

// Which branch applies for order p (0 hold, 1 linear, 2 quadratic, 3 least
// squares) to time t over the history times t0, t1, t2 (negative: empty
// place). Missing or too close samples fall back to a lower order; any
// other order leaves the outputs unchanged.
OutputExtrapolation PlanExtrapolation(int order, double t, double t0, double t1, double t2);

// The extrapolated value of one output from its samples y0 (newest), y1, y2;
// false when the plan leaves the output unchanged (*y untouched).
bool ApplyExtrapolation(const OutputExtrapolation& plan, double y0, double y1, double y2, double* y);

// Both in one: the value of one output at t.
bool ExtrapolateOutput(int order, double t, double t0, double t1, double t2, double y0, double y1,
                       double y2, double* y);
