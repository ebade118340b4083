// The one barrier every export runs its body through: no exception leaves an
// extern "C" function, and an FMU that returned fmi2Error or fmi2Fatal gets
// no further call from the simulation exports.
#pragma once

namespace olvane {

// What a failure by exception leaves: the FMU loaded, or everything released
// as the loading and initialising exports do on any failure.
enum class AfterFailure { keep, release };

// Inside a catch: a text naming the export and the exception, err 1 when the
// export has an err.
void end_exception(const char* where, int* err, AfterFailure after) noexcept;

template <class Body>
void guarded(const char* where, int* err, Body&& body, AfterFailure after = AfterFailure::keep) noexcept {
    try {
        body();
    } catch (...) {
        end_exception(where, err, after);
    }
}

// After the FMU failed with fmi2Error or fmi2Fatal: the failure's text again
// and err 1, and true; the caller makes no FMU call.
bool refuse_after_fmu_failure(int* err) noexcept;
// Keeps the text of the call in which the FMU failed for the calls after it.
void latch_fmu_failure() noexcept;

// An export that works with the loaded FMU.
template <class Body>
void fmu_export(const char* where, int* err, Body&& body, AfterFailure after = AfterFailure::keep) noexcept {
    if (refuse_after_fmu_failure(err)) return;
    guarded(where, err, body, after);
    latch_fmu_failure();
}

}  // namespace olvane
