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
    if (err) *err = 1;
    if (after == AfterFailure::release) {
        // Kept only when the release itself fails: the text stays either way.
        try {
            release_all();
        } catch (...) {
        }
    }
}

bool refuse_after_fmu_failure(int* err) noexcept {
    PluginState& s = state();
    if (!s.fmu_failed) return false;
    set_error(s.fmu_failure_message);
    if (err) *err = 1;
    return true;
}

void latch_fmu_failure() noexcept {
    PluginState& s = state();
    if (s.fmu_failed || !s.fmu_import) return;
    const fmi2Status failed = fmi2_import_get_failed_status(s.fmu_import);
    if (failed != fmi2Error && failed != fmi2Fatal) return;
    s.fmu_failed = 1;
    const char* text = s.last_error_message[0] ? s.last_error_message : msg::kFmuFailed;
    std::memmove(s.fmu_failure_message, text, std::strlen(text) + 1);
}

}  // namespace olvane
