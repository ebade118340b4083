// Equations of Command_Sorvel: the four timed steps are fixed fractions of
// the limiter bound TMM = r[26].
#include "lag_controller.h"

namespace unit::model {

namespace lc = lag_controller;

void StartValues(double* r) { lc::startValues(r, 18000); }
bool EvaluateRelations(double* r) { return lc::evaluateRelations(r); }
void ComputeZeroCrossings(const double* r, double* z) { lc::zeroCrossings(r, z); }
int HandleEvent(double* r, int k) { return lc::handleEvent(r, k); }

void ComputeDerivatives(double* r) {
    lc::derivatives(r, [](double* s) {
        s[7] = Holds(s, 18) ? s[44] : s[44] + s[26] * 0.3;
        s[8] = Holds(s, 15) ? s[45] : s[45] - s[26] * 0.4;
        s[9] = Holds(s, 19) ? s[46] : s[46] - s[26] * 0.3;
        s[10] = Holds(s, 16) ? s[47] : s[47] + s[26] * 0.2;
    });
}

void ModelOutputs(double* r) { lc::outputs(r); }

void RaiseAssertion(const double* r, int code) {
    LimiterAssertion(r, code, 26, "Main.Command.TMM", "Main.Command.Sorvel.L2");
}

}  // namespace unit::model
