#include "export_guard.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "error_buffer.h"
#include "messages.h"
#include "plugin_state.h"

namespace olvane {

void end_exception(const char* where, int* err, AfterFailure after) noexcept {
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            set_error_format(msg::kOutOfMemory, where);
        } catch (const std::filesystem::filesystem_error& e) {
            set_error_format(msg::kFileSystem, where, e.what());
        } catch (const std::exception& e) {
            set_error_format(msg::kUnexpected, where, e.what());
        } catch (...) {
            set_error_format(msg::kUnexpected, where, "unknown exception");
        }
    } catch (...) {
        // A text too long for the room kept and no memory for it.
        set_error_format(msg::kOutOfMemory, where);
    }
    if (err) *err = 1;
    if (after == AfterFailure::release) {
        // Kept only when the release itself fails: the text stays either way.
        try {
            release_all();
        } catch (...) {
        }
    }
}

// Whether the FMU failed: the layer keeps that, and calls it no more.
static bool fmu_failed(const PluginState& s) {
    return s.fmu_import && fmi2_import_get_failed_status(s.fmu_import) != fmi2OK;
}

bool refuse_after_fmu_failure(int* err) noexcept {
    PluginState& s = state();
    if (!fmu_failed(s) || s.fmu_failure_message.empty()) return false;
    try {
        s.last_error_message = s.fmu_failure_message;
    } catch (...) {
        s.last_error_message.clear();
    }
    if (err) *err = 1;
    return true;
}

void keep_fmu_failure_text() noexcept {
    PluginState& s = state();
    if (!s.fmu_failure_message.empty() || !fmu_failed(s)) return;
    try {
        s.fmu_failure_message = s.last_error_message.empty() ? msg::kFmuFailed : s.last_error_message;
    } catch (...) {
        // No room for a copy: the later exports then give their own texts.
    }
}

}  // namespace olvane
