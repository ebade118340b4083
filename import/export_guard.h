// The one barrier every export runs its body through: no exception leaves an
// extern "C" function, and after an FMU returned fmi2Error or fmi2Fatal the
// simulation exports fail at once with the text of that failure.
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

// After the FMU failed with fmi2Error or fmi2Fatal (the import layer keeps
// that and calls it no more): the failure's text again and err 1, and true.
bool refuse_after_fmu_failure(int* err) noexcept;
// Keeps the text of the export in which the FMU failed for the exports after it.
void keep_fmu_failure_text() noexcept;

// An export that works with the loaded FMU.
template <class Body>
void fmu_export(const char* where, int* err, Body&& body, AfterFailure after = AfterFailure::keep) noexcept {
    if (refuse_after_fmu_failure(err)) return;
    guarded(where, err, body, after);
    keep_fmu_failure_text();
}

}  // namespace olvane
