/*
 * Evaluates the model's closed-form formulas. The two static reducers turn input and state arrays
 * into single numbers, and a null array counts as zero. Each member function then fills a
 * caller-sized array using nIn, nOut, nS and u0, so those must be set before any call.
 */
#include "standin_model.h"

#include <cstdlib>

namespace standin {

double Model::weighted(const double* u, int n) {
    double s = 0;
    if (u)
        for (int i = 0; i < n; ++i) s += (i + 1) * u[i];
    return s;
}

double Model::sum(const double* x, int n) {
    double s = 0;
    if (x)
        for (int k = 0; k < n; ++k) s += x[k];
    return s;
}

int Model::configuredStates() {
    const char* v = std::getenv("KOVRA_STANDIN_NSTATES");
    // atoi yields 0 for text that is not a number, so a bad value reports zero states rather than
    // the default of 2.
    return v ? std::atoi(v) : 2;
}

void Model::initialOutputs(double* y) const {
    // With nOut = 2 and u0 = 8 this gives y = {108, 208}.
    for (int j = 0; j < nOut; ++j) y[j] = 100.0 * (j + 1) + u0;
}

void Model::cosimOutputs(double t, const double* u, double* y) const {
    double U = weighted(u, nIn);
    for (int j = 0; j < nOut; ++j) y[j] = 100.0 * (j + 1) + t + U;
}

void Model::initialStates(double t, double* x) const {
    for (int k = 0; k < nS; ++k) x[k] = (k + 1) + t;
}

void Model::outputs(double t, const double* u, const double* x, double* y) const {
    double base = t + sum(x, nS) + weighted(u, nIn);
    for (int j = 0; j < nOut; ++j) y[j] = 100.0 * (j + 1) + base;
}

void Model::derivatives(double a, const double* u, const double* x, double* xd) const {
    double U = weighted(u, nIn);
    // A null state array makes xd_k = U + a. With x0 = 1, U = 8 and a = 0, xd_0 = -1 + 8 = 7.
    for (int k = 0; k < nS; ++k) xd[k] = -(k + 1) * (x ? x[k] : 0.0) + U + a;
}

}  // namespace standin
