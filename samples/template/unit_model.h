// What each unit's equations provide to the template. r is realValues
// (index = value reference, r[0] the time).
#pragma once

namespace unit::model {

// Reals from 1 to NV+NP and both derivatives; everything else is zero.
void StartValues(double* r);
// Relation variables from their conditions at r[0]; true when one changed.
bool EvaluateRelations(double* r);
// The NZ indicators, positive while their relation holds.
void ComputeZeroCrossings(const double* r, double* z);
// k in 1..NZ toggles relation variable k; NZ+1 is the global event (1 when it fired).
int HandleEvent(double* r, int k);
void ComputeDerivatives(double* r);
void ModelOutputs(double* r);
// Code 1: the limiter assertion, reported as a termination.
void RaiseAssertion(const double* r, int code);

// Helpers the equations share.
// "while r[k]": the relation variable r[k] holds 1.0.
inline bool Holds(const double* r, int k) { return r[k] == 1.0; }
// Symmetric limiter: u within [-bound, bound], else the bound it passed.
inline double Limit(double u, double bound) {
    if (-bound <= u && u <= bound) return u;
    return u > bound ? bound : -bound;
}

// Code 1 of RaiseAssertion: the limiter's bounds crossed over; reported as
// a termination naming the bound and the limiter as the model calls them.
void LimiterAssertion(const double* r, int code, int boundIndex, const char* boundName,
                      const char* limiterName);

}  // namespace unit::model
