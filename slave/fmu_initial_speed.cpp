// The initial-speed run: a four-line script for the vehicle or drivetrain
// product that updates one value of the event xml file, run in batch.
#include "fmu_initial_speed.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "fmu_batch.h"
#include "fmu_params.h"
#include "fmu_units.h"
#include "kovra_launcher.h"
#include "number_text.h"
#include "process_runner.h"
#include "script_text.h"

namespace {

const char kNoInstallation[] =
    "Could not find Kovra installation on this PC. Cannot update initial speed.";
const char kNotWritten[] =
    "Error in updating initial speed. Model will continue to run with default value.";
const char kUsing[] = "Using value \"%s\" for initial speed.";

const char kScriptTail[] = "_brenn_param.cmd";  // also the drivetrain product's

}  // namespace

double InitialSpeedFactor(FmuInstance* c, const std::string& model) {
    double modelUnits[UNIT_COUNT];
    double eventUnits[UNIT_COUNT];
    // The reader appends "e" when it falls back to the encrypted file: a copy.
    std::string kvd = model + ".kvd";
    if (getModelUnitsConversion2SI(kvd, modelUnits) != 0) return 1.0;
    std::string xml;
    if (FindEventXml(c, model, &xml) != 0) return 1.0;
    if (getEventFileUnitsConversion2SI(xml + ".xml", eventUnits) != 0) return 1.0;
    return (modelUnits[UNIT_LENGTH] / eventUnits[UNIT_LENGTH]) /
           (modelUnits[UNIT_TIME] / eventUnits[UNIT_TIME]);
}

void RunInitialSpeedStep(FmuInstance* c, const std::string& installationDirectory) {
    const int productType = Data.productType;
    if (productType == 0) return;
    // Undeclared, the speed names no slot: nothing to update.
    FmuVariable* speed = GeneralSlot(c, GP_INITIAL_SPEED, DT_REAL);
    if (!speed || !speed->changed) return;
    if (installationDirectory.empty()) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "", kNoInstallation);
        return;
    }
    const std::string model = Data.modelIdentifier;
    const double factor = InitialSpeedFactor(c, model);
    const std::string launcher = LauncherPath(installationDirectory);
    std::error_code ec;
    if (!std::filesystem::exists(launcher, ec)) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "", kNoInstallation);
        return;
    }
    std::string refusal;
    if (!LauncherAccepted(launcher, refusal) ||
        !ArgumentsAccepted(BatchArguments(launcher, "brenn", "ru-brenn", model + kScriptTail), refusal)) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "", "%s", refusal.c_str());
        return;
    }
    std::string xml;
    if (FindEventXml(c, model, &xml) == -1) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "", kNoInstallation);
        return;
    }

    const double value = factor * speed->value->real;
    ScriptText s;
    s.Line("brenn analysis full_vehicle dcf_update &");
    s.Line("   dcf_file=\"%s.xml\" &", xml.c_str());
    s.Line("   params=\"initialSpeed\" &");
    s.Line("   value=\"%f\"", value);
    const std::string script = model + kScriptTail;
    if (!WriteWholeFile(script, s.text())) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "", kNotWritten);
        return;
    }
    ProvideHome();
    const int ran = productType == 1
                        ? RunProcess(BatchArguments(launcher, "brenn", "ru-brenn", script), "")
                        : RunProcess(BatchArguments(launcher, "gyrel", "ru-gyrel", script), "");
    // Its status is not judged; a run that never started used no value.
    if (ran == -1) return;
    // The number as the script has it, whatever the process locale.
    if (c->loggingOn) fmu_report(c, fmi2OK, "INFO", kUsing, FormatFixed(value).c_str());
}
