// GSI_CheckFMU: the FMU Checker on the configured FMU, and the user's choice
// to go on when it finds an error. Its texts are appended to the buffer.
#include <cstdlib>
#include <string>

#include "error_buffer.h"
#include "export_guard.h"
#include "gsi_api.h"
#include "hidden_command.h"
#include "master_config.h"
#include "messages.h"
#include "tolv.h"

namespace msg = olvane::msg;

namespace {
constexpr int kCannotLoad = 139;
constexpr int kAnswerOk = 1;

void check_fmu(int* result) {
    // Only the path and the name are used; the plug-in's settings stay.
    double step = 0.0;
    char name[201] = {};
    std::string path;
    int visible = 0, order = 0;
    char kind_choice[3] = "ME";
    std::string config_name;
    if (!olvane::master_config_file_name(config_name)) config_name.clear();
    if (olvane::read_master_config(config_name.empty() ? nullptr : config_name.c_str(), &step, name, &path,
                                   &visible, kind_choice, &order) != 0) {
        *result = 1;
        olvane::append_error(msg::kCheckConfig);
        return;
    }
    if (std::getenv(msg::kSkipCheckVariable)) return;

    // A checker that does not run has found nothing: it is reported as
    // such, and the user is not asked about the FMU.
    std::string top, not_started;
    if (!olvane::top_directory(top)) {
        *result = 1;
        olvane::append_error(msg::kCheckNoTopDir);
        return;
    }
    const std::string program = olvane::checker_program(top);
    const int code = olvane::run_hidden_command(program, {path, name}, not_started);
    *result = code;
    if (!not_started.empty()) {
        olvane::append_error((std::string(msg::kCheckNotStarted) + not_started + ": \"" + program + "\"\n").c_str());
        return;
    }
    if (code == 0) return;
    if (code == kCannotLoad) return olvane::append_error(msg::kCheckNoLoad);
    if (vc_alert(msg::kAlertTitle, msg::kAlertText, msg::kAlertOk, msg::kAlertCancel, nullptr, 1) == kAnswerOk) {
        *result = 0;
        return;
    }
    olvane::append_error(msg::kCheckFailed);
}

}  // namespace

extern "C" {

void GSI_CheckFMU(int* result) {
    olvane::guarded("GSI_CheckFMU", result, [&] { check_fmu(result); });
}

}  // extern "C"
