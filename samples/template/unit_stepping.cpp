// Explicit Euler sub-steps, state events and the event iteration.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "unit.h"
#include "unit_messages.h"
#include "unit_model.h"

namespace unit {

namespace {

// fmi2DoStep splits each communication step into sub-steps no longer than this.
constexpr double kMaxSubStep = 0.001;
// UpdateRelations flips a relation only when its indicator lies more than this far on the other
// side of zero.
constexpr double kDeadBand = 1e-10;
// Twice the dead band. An indicator at exactly zero reads as positive while its relation holds and
// as negative while it does not, so the shifted value never sits on zero.
constexpr double kIndicatorShift = 2e-10;
constexpr long kEventIterationLimit = 100;
// More sub-steps than this would not fit the count; such a step is refused.
constexpr double kMaxSubSteps = INT_MAX;
// A step end beyond the stop time by no more than this (relative) is rounding.
constexpr double kStopTimeRounding = 1e-9;

// variables(c)[j] is r[j + 1]. The pre-values start right after r[D] and r[D + 1], the two slopes
// EulerStep uses. The indicators are the last NZ reals.
double* variables(UnitInstance* c) { return c->realValues + 1; }
double* preValues(UnitInstance* c) { return c->realValues + D + 2; }
double* indicators(UnitInstance* c) { return c->realValues + NR - NZ; }
std::int64_t* currentRelations(UnitInstance* c) { return c->integerValues; }
// The first NZ integers hold the current relations and the next NZ the previous ones.
std::int64_t* previousRelations(UnitInstance* c) { return c->integerValues + NZ; }

// The relation variables come from the model's own table, not from the
// integer block that mirrors them: that block can be set by the importer.
double relationVariable(const UnitInstance* c, int k) {
    return c->realValues[model::kRelationVariables[k]];
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool derivativesFinite(const UnitInstance* c) {
    return std::isfinite(c->realValues[D]) && std::isfinite(c->realValues[D + 1]);
}

// The states and the output: what the master reads and the next step builds on.
bool resultsFinite(const UnitInstance* c) {
    const double* r = c->realValues;
    return std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[model::kOutput]);
}

void checkResults(const UnitInstance* c) {
    if (!resultsFinite(c)) SetModelError(c->realValues[0], false, msg::kUndefinedResult);
}

// `previous` comes from each relation variable and `current` from its indicator, with hysteresis.
// For example, with the relation holding, z = -5e-11 keeps current at 1, while z = -2e-10 sets it
// to 0 and reports a change. Returns 1 when any relation differs.
int UpdateRelations(UnitInstance* c) {
    const double* z = indicators(c);
    std::int64_t* current = currentRelations(c);
    std::int64_t* previous = previousRelations(c);
    int changed = 0;
    for (int k = 0; k < NZ; ++k) {
        if (relationVariable(c, k) == 1.0) {
            previous[k] = 1;
            current[k] = z[k] < -kDeadBand ? 0 : 1;
        } else {
            previous[k] = 0;
            current[k] = z[k] > kDeadBand ? 1 : 0;
        }
        if (current[k] != previous[k]) changed = 1;
    }
    return changed;
}

// This is explicit Euler on r[1] and r[2], using the slopes from the last evaluation; time
// advances with them.
void EulerStep(UnitInstance* c, double h) {
    double* r = c->realValues;
    r[0] += h;
    r[1] += h * r[D];
    r[2] += h * r[D + 1];
}

void UpdateOutputs(UnitInstance* c) {
    model::ModelOutputs(c->realValues);
    checkResults(c);
}

// The termination code is the integer part of the termination variable,
// which an importer can set to any value.
int terminationCode(double v) { return v >= INT_MAX ? INT_MAX : static_cast<int>(v); }

// Returns `code` so that callers can write `return eventFailure(...)`. The negative codes are -1
// for the iteration limit, -2 for derivatives, -3 for undefined values on entry and -4 for
// undefined values during the iteration.
__attribute__((format(printf, 2, 3))) int eventFailure(int code, const char* format, ...) {
    ProcessState& ps = processState();
    if (ps.modelStatus <= kModelOk) {  // the first failure's text stays
        ps.modelStatus = kModelError;
        va_list args;
        va_start(args, format);
        std::vsnprintf(ps.modelMessage, sizeof ps.modelMessage, format, args);
        va_end(args);
    }
    return code;
}

// A model failure within a step ends the simulation of the instance.
fmi2Status EndStep(UnitInstance* c, const char* functionName) {
    SetTerminationMessage(c);
    // The status is cleared once its text has gone into the termination message, so the next call
    // does not see this failure again.
    processState().modelStatus = kModelOk;
    c->state = kTerminated;
    LogStatus(c, functionName, fmi2Discard, "error");
    return fmi2Discard;
}

fmi2Status StepEvaluate(UnitInstance* c, const char* functionName) {
    EvaluateModel(c);
    if (processState().modelStatus > kModelOk) return EndStep(c, functionName);
    // Marks the values current, so UpdateModel skips re-evaluating them.
    c->valuesValid = 1;
    return fmi2OK;
}

}  // namespace

void ComputeIndicators(const UnitInstance* c, double* z) {
    model::ComputeZeroCrossings(c->realValues, z);
}

void ShiftIndicators(const UnitInstance* c, double* z) {
    for (int k = 0; k < NZ; ++k) z[k] += relationVariable(c, k) == 1.0 ? kIndicatorShift : -kIndicatorShift;
}

void InitRelations(UnitInstance* c) {
    const double* z = indicators(c);
    std::int64_t* current = currentRelations(c);
    for (int k = 0; k < NZ; ++k)
        current[k] = z[k] > 0 ? 1 : z[k] < 0 ? 0 : (relationVariable(c, k) == 1.0 ? 1 : 0);
}

// These are shifted the same way as the indicators fmi2DoStep compares against them, so the first
// comparison after a reset or a restored state is like for like.
void ResetPreviousIndicators(const UnitInstance* c) {
    double* previous = processState().previousIndicators;
    ComputeIndicators(c, previous);
    ShiftIndicators(c, previous);
}

void EvaluateModel(UnitInstance* c) {
    double* r = c->realValues;
    model::ComputeDerivatives(r);
    // Both derivatives: a non-finite one on either state would spread silently.
    if (!derivativesFinite(c)) {
        SetModelError(r[0], false, msg::kDerivativeFailure);
        return;
    }
    model::ModelOutputs(r);
    checkResults(c);
}

// Returns 0 when the values settle, a positive termination code, or a negative failure code. Mode
// 0 returns at once when no relation changed; InitializeModel passes 2 to force at least one
// round.
int RunEvents(UnitInstance* c, int mode, int terminationIndex, long limit) {
    double* r = c->realValues;
    double* v = variables(c);
    double* pre = preValues(c);
    const double t = r[0];
    std::int64_t* current = currentRelations(c);
    std::int64_t* previous = previousRelations(c);

    if (!allFinite(v, NV)) return eventFailure(-3, msg::kUndefinedOnEntry, t);
    std::memcpy(previous, current, NZ * sizeof *current);
    // The snapshot for the settle test: a round ends the iteration only when it changed no
    // variable.
    std::memcpy(pre, v, NV * sizeof *v);
    ComputeIndicators(c, indicators(c));
    if (!UpdateRelations(c) && mode == 0) return 0;

    for (long n = 0;; ++n) {
        for (int k = 0; k < NZ; ++k) {
            if (current[k] == previous[k]) continue;
            model::HandleEvent(r, k + 1);
            // The termination variable is checked after every handled event, so no later event
            // runs once a termination has been requested.
            if (v[terminationIndex] > 0) {
                int code = terminationCode(v[terminationIndex]);
                model::RaiseAssertion(r, code);
                return code;
            }
            previous[k] = current[k];
        }
        model::HandleEvent(r, NZ + 1);
        if (v[terminationIndex] > 0) {
            int code = terminationCode(v[terminationIndex]);
            model::RaiseAssertion(r, code);
            return code;
        }
        bool settled = true;
        for (int j = 0; j < NV; ++j)
            if (v[j] != pre[j]) settled = false;
        if (settled) return 0;
        // The limit is checked after the settle test, so a limit of 100 allows rounds 0 through
        // 100, which is 101 rounds.
        if (n >= limit) return eventFailure(-1, msg::kIterationLimit, n, t);
        // Derivatives are recomputed before the indicators, since the next round's relations are
        // built on them.
        model::ComputeDerivatives(r);
        if (!derivativesFinite(c)) return eventFailure(-2, msg::kDerivativeFailureOnEvent, t);
        if (!allFinite(v, NV)) return eventFailure(-4, msg::kUndefinedDuring, t);
        std::memcpy(pre, v, NV * sizeof *v);
        ComputeIndicators(c, indicators(c));
        UpdateRelations(c);
    }
}

void InitializeModel(UnitInstance* c) {
    double* r = c->realValues;
    const int T = model::kTerminationIndex;
    ComputeIndicators(c, indicators(c));
    // The first pass is forced. The second, after the relations and derivatives are evaluated,
    // runs only if some relation has changed.
    int rc = RunEvents(c, 2, T, kEventIterationLimit);
    if (rc != 0) {
        SetModelError(r[0], rc > 0, msg::kRunEventsFailed);
        return;
    }
    model::EvaluateRelations(r);
    r[D] = 0.0;
    model::ComputeDerivatives(r);
    if (!derivativesFinite(c)) {
        SetModelError(r[0], false, msg::kDerivativeFailure);
        return;
    }
    rc = RunEvents(c, 0, T, kEventIterationLimit);
    if (rc != 0)
        SetModelError(r[0], rc > 0, msg::kRunEventsFailed);
    else
        UpdateOutputs(c);
}

fmi2Status UpdateModel(UnitInstance* c, const char* functionName) {
    // Nothing happens outside this lifecycle state, or while the values are still valid from the
    // last evaluation.
    if (LifecycleState(c) != kInitializedOrStepping || c->valuesValid) return fmi2OK;
    ProcessState& ps = processState();
    double* r = c->realValues;
    if (c->isInitMode) {
        if (isModelExchange(c)) {
            SetStartValues(c);
            // In Model Exchange, a finite start real overrides the value SetStartValues gave; a
            // NaN entry keeps it.
            for (int i = 0; i < NR; ++i)
                if (std::isfinite(c->startReals[i])) r[i] = c->startReals[i];
        }
        InitializeModel(c);
        if (ps.modelStatus > kModelOk) {
            SetTerminationMessage(c);
            c->state = kTerminated;
            LogStatus(c, functionName, fmi2Error, "error");
            // Reported: a reset or a fresh instance starts clean.
            ps.modelStatus = kModelOk;
            return fmi2Error;
        }
    } else {
        // In Model Exchange, the range from kExchangeFirst to kExchangeLast is taken from
        // startReals on every evaluation.
        if (isModelExchange(c))
            for (int i = model::kExchangeFirst; i <= model::kExchangeLast; ++i)
                r[i] = c->startReals[i];
        EvaluateModel(c);
        if (ps.modelStatus > kModelOk) {
            SetTerminationMessage(c);
            ps.modelStatus = kModelOk;
            LogStatus(c, functionName, fmi2Error, "error");
            // Unlike a failure during initialization, this one does not mark the instance
            // terminated.
            return fmi2Discard;
        }
    }
    c->valuesValid = 1;
    return fmi2OK;
}

}  // namespace unit

using namespace unit;

extern "C" fmi2Status fmi2DoStep(fmi2Component component, fmi2Real tc, fmi2Real h,
                                 fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    auto* c = static_cast<UnitInstance*>(component);
    if (!c) return fmi2Error;
    logIf(c, msg::kDoStep, tc, h, noSetFMUStatePriorToCurrentPoint ? "True" : "False");

    if (!std::isfinite(tc)) {
        MarkError(c);
        report(c, fmi2Error, "error", msg::kCommunicationPointOutOfRange, tc);
        return fmi2Error;
    }
    // Sub-steps of at most 0.001; the count must stay positive and countable.
    long long n = 1;
    double dt = 0.0;
    // The negated test also catches NaN, which fails `h >= 0.0`.
    if (!(h >= 0.0) || !std::isfinite(h)) {
        MarkError(c);
        report(c, fmi2Error, "error", msg::kStepSizeOutOfRange, h);
        return fmi2Error;
    }
    if (h > 0.0) {
        // For example, h = 0.0025 gives floor(2.4999…) + 1 = 3 sub-steps of about 0.00083, and h =
        // 0.002 gives floor(1.999…) + 1 = 2 sub-steps of 0.001. The 1e-12 keeps exact multiples
        // from getting an extra sub-step. Any h above about 2147483.6 exceeds INT_MAX and is
        // refused.
        double count = std::floor((h - 1e-12) / kMaxSubStep) + 1.0;
        if (count > kMaxSubSteps) {
            MarkError(c);
            report(c, fmi2Error, "error", msg::kStepSizeOutOfRange, h);
            return fmi2Error;
        }
        // A tiny h such as 1e-13 makes the quotient negative and the count 0, so it is raised to
        // one sub-step.
        n = count < 1.0 ? 1 : static_cast<long long>(count);
        dt = h / static_cast<double>(n);
    }

    // Finite: tc is, and the sub-step count bounds h.
    const double end = tc + h;
    if (c->stopTimeDefined && end > c->stopTime &&
        end - c->stopTime > kStopTimeRounding * std::fmax(std::fabs(end), std::fabs(c->stopTime))) {
        MarkError(c);
        report(c, fmi2Error, "error", msg::kPastStopTime, end, c->stopTime);
        return fmi2Error;
    }

    ProcessState& ps = processState();
    if (ps.firstStepPending) {
        ps.firstStepPending = 0;
        // The previous indicators are seeded once, before the first step of the process.
        ResetPreviousIndicators(c);
    }
    double* r = c->realValues;
    // Time restarts from the master's communication point, not from where the last step ended.
    r[0] = tc;
    for (long long k = 0; k < n; ++k) {
        // With h = 0 the single pass only evaluates, without advancing anything.
        if (dt > 0.0) EulerStep(c, dt);
        fmi2Status status = StepEvaluate(c, "fmi2DoStep");
        if (status != fmi2OK) return status;

        double z[NZ];
        ComputeIndicators(c, z);
        ShiftIndicators(c, z);
        bool crossing = false;
        for (int j = 0; j < NZ; ++j) {
            // A change of FMI's domain (z > 0 or z <= 0), not a strict sign change.
            if ((z[j] > 0) != (ps.previousIndicators[j] > 0)) {
                crossing = true;
                logIf(c, msg::kStateEvent, r[0], j, z[j] > 0 ? '/' : '\\');
            }
        }
        // Stored for the next sub-step, and carried across communication steps.
        std::memcpy(ps.previousIndicators, z, sizeof z);

        if (crossing) {
            int rc = RunEvents(c, 0, model::kTerminationIndex, kEventIterationLimit);
            // A termination request is logged as information and a failure as an error; both then
            // discard the step and end the instance.
            if (rc > 0 || ps.modelStatus == kModelTerminate)
                report(c, fmi2OK, "log", msg::kTerminationRequested, r[0]);
            else if (rc < 0 || ps.modelStatus > kModelOk)
                LogStatus(c, "fmi2DoStep", fmi2Error, "error");
            if (rc != 0 || ps.modelStatus > kModelOk) {
                SetTerminationMessage(c);
                ps.modelStatus = kModelOk;
                c->state = kTerminated;
                LogStatus(c, "fmi2DoStep", fmi2Discard, "warning");
                return fmi2Discard;
            }
        }
        UpdateOutputs(c);
        if (ps.modelStatus > kModelOk) return EndStep(c, "fmi2DoStep");
    }
    // Recorded only after every sub-step has succeeded, and the variable block is then left
    // pending for the viewer.
    c->lastSuccessfulTime = end;
    c->videoMode = kVideoVariables;
    return fmi2OK;
}
