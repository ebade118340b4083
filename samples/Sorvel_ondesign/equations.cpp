// Equations of Sorvel_ondesign: four timed steps with their own heights.
#include "lag_controller.h"

namespace unit::model {

namespace lc = lag_controller;

// The gain 15000 is written to both r[24] and r[25].
void StartValues(double* r) { lc::startValues(r, 15000); }
bool EvaluateRelations(double* r) { return lc::evaluateRelations(r); }
void ComputeZeroCrossings(const double* r, double* z) { lc::zeroCrossings(r, z); }
int HandleEvent(double* r, int k) { return lc::handleEvent(r, k); }

void ComputeDerivatives(double* r) {
    // Each step r[7] to r[10] is its base parameter, or the base plus its own height, as chosen by
    // Holds on its relation variable.
    lc::derivatives(r, [](double* s) {
        s[7] = Holds(s, 18) ? s[45] : s[45] + s[44];
        s[8] = Holds(s, 15) ? s[47] : s[47] + s[46];
        s[9] = Holds(s, 19) ? s[49] : s[49] + s[48];
        s[10] = Holds(s, 16) ? s[51] : s[51] + s[50];
    });
}

void ModelOutputs(double* r) { lc::outputs(r); }

void RaiseAssertion(const double* r, int code) {
    LimiterAssertion(r, code, 26, "Main.TMM", "Main.Sorvel.L2");
}

}  // namespace unit::model
