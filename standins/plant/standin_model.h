// The stand-in plant: a deterministic model whose outputs have a closed
// form, shared by the solver process and the plant library.
//   U = sum (i+1) u_i,  X = sum x_k
//   initial outputs   y_j = 100 (j+1) + U0      (U0: inputs of the set-up)
//   co-simulation     y_j = 100 (j+1) + t + U
//   initial states    x_k = (k+1) + t
//   outputs, no feed  y_j = 100 (j+1) + t + X;  with feed-through  + U
//   derivatives       xd_k = -(k+1) x_k + U + a
#pragma once

#include <string>
#include <vector>

namespace standin {

struct Model {
    int nIn = 0;
    int nOut = 0;
    int nS = 0;
    double u0 = 0;  // U of the initial inputs
    std::vector<std::string> inputNames, outputNames;
    std::vector<int> inputIds, outputIds;

    static double weighted(const double* u, int n);
    static double sum(const double* x, int n);
    // The state count that the solver reports (KOVRA_STANDIN_NSTATES, default 2).
    static int configuredStates();

    void initialOutputs(double* y) const;
    void cosimOutputs(double t, const double* u, double* y) const;
    void initialStates(double t, double* x) const;
    void outputs(double t, const double* u, const double* x, double* y) const;
    void derivatives(double a, const double* u, const double* x, double* xd) const;
};

}  // namespace standin
