// Equations shared by Sorvel_ondesign and Command_Sorvel: the same
// relations, command, lag, integrator and limiter at the same references;
// the two differ in their timed steps, start values and assertion text.
#pragma once

#include <cmath>
#include <limits>

#include "unit.h"
#include "unit_model.h"

namespace unit::model::lag_controller {


// Relation k switches its variable r[15 + k].
inline bool evaluateRelations(double* r) {
    const double t = r[0];
    const bool conditions[8] = {t < 3, t < 11, t < 0.05, t < 1.5, t < 9.5, t < 8.05,
                                t < r[38] + 0.05, t < r[41] + 8.05};
    bool changed = false;
    for (int k = 0; k < 8; ++k) {
        const double value = conditions[k] ? 1.0 : 0.0;
        if (r[15 + k] != value) changed = true;
        r[15 + k] = value;
    }
    return changed;
}

inline void zeroCrossings(const double* r, double* z) {
    const double t = r[0];
    z[0] = 1 - 0.3333333333333333 * t;
    z[1] = 1 - 0.09090909090909091 * t;
    z[2] = 0.05 - t;
    z[3] = 1 - 0.6666666666666666 * t;
    z[4] = 1 - 0.10526315789473684 * t;
    z[5] = 1 - 0.12422360248447205 * t;
    z[6] = (r[38] - t) + 0.05;
    z[7] = (r[41] - t) * 0.12422360248447205 + 1;
}

inline int handleEvent(double* r, int k) {
    if (k >= 1 && k <= 8) {
        r[14 + k] = 1.0 - r[14 + k];
        return 0;
    }
    if (r[26] < -r[26]) {  // limiter bounds crossed over
        r[14] = 1.0;
        return 1;
    }
    return 0;
}

// Everything but the timed steps r[7] to r[10]; Steps writes those.
template <class Steps>
void derivatives(double* r, Steps steps) {
    const double t = r[0];
    if (Holds(r, 20))
        r[6] = r[43];
    else if (Holds(r, 22))
        r[6] = r[43] + (t - 8.05) * r[42] / r[41];
    else
        r[6] = r[43] + r[42];
    const double g = 1 / r[28];
    double e;
    if (Holds(r, 17))
        e = r[29] * g * r[6] + r[40];
    else if (Holds(r, 21))
        e = r[29] * g * r[6] + r[40] + (t - 0.05) * r[39] / r[38];
    else
        e = r[29] * g * r[6] + r[39] + r[40];
    if (g == 0) {
        r[D] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    r[4] = e / g;
    r[3] = r[4] - r[13] * r[30];
    const double ratio = r[36] / r[35];
    const double T = ratio > 1e-13 ? ratio : 1e-13;
    const bool lagOn = std::fabs(r[23]) >= 1e-15;
    r[D] = lagOn ? (r[3] - r[1]) / T : 0.0;
    steps(r);
    r[D + 1] = r[24] * r[3];
    r[5] = lagOn ? r[23] * (r[3] - r[1]) / T : 0.0;
}

inline void outputs(double* r) {
    const double b = r[37] * (r[3] * r[25] * r[32] + r[2] * r[33] + r[5] * r[34]);
    const double y = Limit(b, r[26]);
    r[11] = r[31] * y - r[27] * r[12] - r[7] - r[8] - r[9] - r[10];
}

// The parameters both variants share; r[24] and r[25] are the gains that differ.
inline void startValues(double* r, double gain) {
    r[12] = -7.342497252562498e-19;
    for (int k = 15; k <= 22; ++k) r[k] = 1.0;
    r[23] = 100;
    r[24] = gain;
    r[25] = gain;
    r[26] = 800;
    r[27] = 1800;
    for (int k = 28; k <= 34; ++k) r[k] = 1.0;
    r[35] = 1000;
    r[36] = 0.1;
    r[37] = 1.0;
    r[38] = 4.5;
    r[39] = 0.32;
    r[41] = 4.5;
    r[42] = -0.32;
}

}  // namespace unit::model::lag_controller
