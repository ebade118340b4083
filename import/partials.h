// The partial-derivative matrices by central differences.
#pragma once

namespace olvane {

// One evaluation of the FMU at inputs u and states x: the outputs into y and
// the state derivatives into xdot, through the scratch tables. Sets no time
// and handles no events; the time argument is not used.
void Get_Y_DX(double t, const double* u, double* x, double* y, double* xdot, int* err);

}  // namespace olvane
