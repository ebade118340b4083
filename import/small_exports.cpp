// The exports that answer from the state alone.
#include <cstdio>
#include <cstring>
#include <string>

#include "error_buffer.h"
#include "export_guard.h"
#include "gsi_api.h"
#include "messages.h"
#include "plugin_state.h"

using olvane::state;

namespace {
// True only for a model-exchange FMU; any other kind makes GSI_GetNumDiscX report a single
// discrete state instead of discrete_count.
bool model_exchange() { return state().fmu_kind == fmi2_fmu_kind_me; }
}  // namespace

extern "C" {

// Always reports failure through err; when a buffer is given it is left as an empty string.
void GSI_GetKovraModelName(char* name, int* err) {
    olvane::guarded("GSI_GetKovraModelName", err, [&] {
        if (name) name[0] = '\0';
        *err = 1;
    });
}

void GSI_GetDiscX(double* xd, int* err) {
    olvane::guarded("GSI_GetDiscX", err, [&] {
        xd[0] = 0.0;
        *err = 0;
    });
}

void GSI_GetErrorTol(void*, int* err) {
    // No error tolerance is supplied: the pointer is ignored and failure is reported.
    olvane::guarded("GSI_GetErrorTol", err, [&] { *err = 1; });
}

void GSI_GetException(int* severity, char* text) {
    olvane::guarded("GSI_GetException", nullptr, [&] {
        // The solver's buffer has 256 bytes: a longer text is cut on a
        // character, and goes whole to the solver's console.
        const std::string& whole = state().last_error_message;
        // n is at most whole.size(), so the text buffer needs n + 1 bytes for the terminator
        // written below.
        const std::size_t n = olvane::solver_text_length(whole);
        std::memcpy(text, whole.data(), n);
        text[n] = '\0';
        // Only when the text was cut is the whole message also written to stderr, with a newline
        // added if missing and a flush so it is not held back.
        if (n < whole.size()) {
            std::fputs(whole.c_str(), stderr);
            if (whole.back() != '\n') std::fputc('\n', stderr);
            std::fflush(stderr);
        }
        *severity = 2;
    });
}

void GSI_GetIndex(int* first, int* second) {
    olvane::guarded("GSI_GetIndex", nullptr, [&] {
        *first = 0;
        *second = 0;
    });
}

void GSI_GetModelName(char* name, int* err) {
    olvane::guarded("GSI_GetModelName", err, [&] {
        // A null buffer is treated as a failed call: everything is handed to release_all before
        // err is set to 1.
        if (!name) {
            olvane::release_all();
            *err = 1;
            return;
        }
        const char* held = state().fmu_instance_name;
        if (held) {
            // strncpy leaves a name of 200 or more characters unterminated, so byte 200 is written
            // explicitly; the caller's buffer needs at least 201 bytes.
            std::strncpy(name, held, 200);
            name[200] = '\0';
        } else {
            name[0] = '\0';
        }
        *err = 0;
    });
}

void GSI_GetNumDiscX(int* n, int* err) {
    olvane::guarded("GSI_GetNumDiscX", err, [&] {
        *n = model_exchange() ? int(state().discrete_count) : 1;
        *err = 0;
    });
}

void GSI_GetNumNonsampledZCs(int* n, int* err) {
    olvane::guarded("GSI_GetNumNonsampledZCs", err, [&] {
        *n = 0;
        *err = 0;
    });
}

void GSI_GetNumParameters(int* n, int* err) {
    olvane::guarded("GSI_GetNumParameters", err, [&] {
        *n = int(olvane::reported_counts().parameters);
        // Each Num export also records the count it gave in state().told, so the solver-facing
        // number is kept next to the state.
        state().told.parameters = *n;
        *err = 0;
    });
}

void GSI_GetNumSampleTimes(int* n, int* err) {
    olvane::guarded("GSI_GetNumSampleTimes", err, [&] {
        *n = 0;
        *err = 0;
    });
}

void GSI_GetNumU(int* n, int* err) {
    olvane::guarded("GSI_GetNumU", err, [&] {
        *n = int(olvane::reported_counts().inputs);
        state().told.inputs = *n;
        *err = 0;
    });
}

void GSI_GetNumX(int* n, int* err) {
    olvane::guarded("GSI_GetNumX", err, [&] {
        *n = int(olvane::reported_counts().states);
        state().told.states = *n;
        *err = 0;
    });
}

void GSI_GetNumY(int* n, int* err) {
    olvane::guarded("GSI_GetNumY", err, [&] {
        *n = int(olvane::reported_counts().outputs);
        state().told.outputs = *n;
        *err = 0;
    });
}

void GSI_GetSampleTimeOffsetsPtr(void*, int* err) {
    // With zero sample times reported, the offsets and periods pointers are left untouched and
    // only success is returned.
    olvane::guarded("GSI_GetSampleTimeOffsetsPtr", err, [&] { *err = 0; });
}
void GSI_GetSampleTimePeriodsPtr(void*, int* err) {
    olvane::guarded("GSI_GetSampleTimePeriodsPtr", err, [&] { *err = 0; });
}

// is_restart is 1 only for a non-null action equal to msg::kRestart; null or any other text gives
// 0.
void GSI_GetSensorAction(int* is_restart, const char* action, void*, int* err) {
    olvane::guarded("GSI_GetSensorAction", err, [&] {
        *is_restart = action && std::strcmp(action, olvane::msg::kRestart) == 0 ? 1 : 0;
        *err = 0;
    });
}

void GSI_GetSensorTrigger(void*, double* value, int* err) {
    olvane::guarded("GSI_GetSensorTrigger", err, [&] {
        // The trigger is +1.0 while a restart is pending and -1.0 otherwise, so its sign carries
        // the flag.
        value[0] = state().restart_pending ? 1.0 : -1.0;
        *err = 0;
    });
}

void GSI_GetSourceCreator(char* text, int* err) {
    olvane::guarded("GSI_GetSourceCreator", err, [&] {
        std::memcpy(text, olvane::msg::kSourceCreator, sizeof olvane::msg::kSourceCreator);
        *err = 0;
    });
}

void GSI_GetUserAction(void*, int* action, int* err) {
    olvane::guarded("GSI_GetUserAction", err, [&] {
        // Reading the user action consumes a pending restart: the first call after it gives 1 and
        // clears the flag, and later calls give 0 until it is set again.
        if (state().restart_pending) {
            *action = 1;
            state().restart_pending = 0;
        } else {
            *action = 0;
        }
        *err = 0;
    });
}

void GSI_GetVersionNumber(char* text, int* err) {
    olvane::guarded("GSI_GetVersionNumber", err, [&] {
        std::memcpy(text, olvane::msg::kVersionNumber, sizeof olvane::msg::kVersionNumber);
        *err = 0;
    });
}

void GSI_PutXdot(void*, int* err) {
    // Derivatives are not taken from the solver here: the call always reports failure.
    olvane::guarded("GSI_PutXdot", err, [&] { *err = 1; });
}

}  // extern "C"
