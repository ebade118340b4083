// Equations of Sorvel: command ramps, proportional term and integrator, a
// limiter and two timed steps; the first state has no dynamics.
#include <cmath>
#include <limits>

#include "unit.h"
#include "unit_model.h"

namespace unit::model {

// At t = 0 every condition in EvaluateRelations holds with these values (r[31] = 5, r[34] = 5), so
// r[12] to r[16] start at 1 and the first evaluation reports no change.
void StartValues(double* r) {
    for (int k = 12; k <= 16; ++k) r[k] = 1.0;
    r[17] = 12000;
    r[18] = 15000;
    r[19] = 800;
    r[20] = 1800;
    for (int k = 21; k <= 27; ++k) r[k] = 1.0;
    r[28] = 1000;
    r[29] = 0.1;
    r[30] = 1.0;
    r[31] = 5.0;
    r[32] = 0.3;
    r[34] = 5.0;
    r[35] = -0.3;
    r[37] = 250;
    r[39] = 0.35;
}

// Relation k switches its variable r[12 + k].
bool EvaluateRelations(double* r) {
    const double t = r[0];
    const bool conditions[5] = {t < 3, t < 0.01, t < 15.01, t < r[31] + 0.01, t < r[34] + 15.01};
    bool changed = false;
    for (int k = 0; k < 5; ++k) {
        const double value = conditions[k] ? 1.0 : 0.0;
        // The function returns true if any relation variable flipped, even if several did.
        if (r[12 + k] != value) changed = true;
        r[12 + k] = value;
    }
    return changed;
}

void ComputeZeroCrossings(const double* r, double* z) {
    const double t = r[0];
    // Each crossing is zero where its relation flips: z[0] at t = 3 and z[2] at t = 15.01,
    // matching the conditions above.
    z[0] = 1 - 0.3333333333333333 * t;
    z[1] = 0.01 - t;
    z[2] = 1 - 0.06662225183211193 * t;
    z[3] = (r[31] - t) + 0.01;
    z[4] = (r[34] - t) * 0.06662225183211193 + 1;
}

int HandleEvent(double* r, int k) {
    if (k >= 1 && k <= 5) {
        r[11 + k] = 1.0 - r[11 + k];
        return 0;
    }
    // This holds only when the limiter bound r[19] is negative. It then sets r[11], the
    // termination variable, and returns 1.
    if (r[19] < -r[19]) {  // limiter bounds crossed over
        r[11] = 1.0;
        return 1;
    }
    return 0;
}

void ComputeDerivatives(double* r) {
    const double t = r[0];
    // The command r[5] is chosen by Holds on r[14], then r[16]. It ramps from r[36] toward r[36] +
    // r[35]; with r[35] = -0.3 and r[34] = 5, at t = 17.51 it is r[36] - 0.15.
    if (Holds(r, 14))
        r[5] = r[36];
    else if (Holds(r, 16))
        r[5] = r[36] + (t - 15.01) * r[35] / r[34];
    else
        r[5] = r[36] + r[35];
    r[41] = 0.0;
    const double g = 1 / r[21];
    double e;
    if (Holds(r, 13))
        e = r[22] * g * r[5] + r[33];
    else if (Holds(r, 15))
        e = r[22] * g * r[5] + r[33] + (t - 0.01) * r[32] / r[31];
    else
        e = r[22] * g * r[5] + r[32] + r[33];
    // If r[21] is infinite, g is 0 and the first derivative r[41] becomes NaN; the rest of the
    // outputs are left as they were.
    if (g == 0) {
        r[41] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    r[4] = e / g;
    // r[3] is needed by r[42], so this order must stay.
    r[3] = r[4] - r[10] * r[23];
    r[6] = Holds(r, 12) ? r[38] : r[38] + r[37];
    r[7] = Holds(r, 13) ? r[40] : r[40] + r[39];
    r[42] = r[17] * r[3];
}

void ModelOutputs(double* r) {
    const double b = r[30] * (r[3] * r[18] * r[25] + r[2] * r[26]);
    const double y = Limit(b, r[19]);
    // The output is the limited signal less r[20]·r[9] and the step r[6].
    r[8] = (r[24] * y - r[20] * r[9]) - r[6];
}

void RaiseAssertion(const double* r, int code) {
    LimiterAssertion(r, code, 19, "Main.TMM", "Main.Sorvel.L2");
}

}  // namespace unit::model
