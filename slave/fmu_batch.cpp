// The parameter-setting batch run: back up the model files, let the product
// regenerate them from the command script, and put the shipped files back
// whenever the run did not succeed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "fmu_batch.h"
#include "fmu_params.h"
#include "kovra_launcher.h"
#include "process_runner.h"
#include "slave_state.h"

namespace fs = std::filesystem;

namespace {

const char kBackupSuffix[] = "_ori";
const char kAnimationFolder[] = "rtanimation";
const char kProductCrashed[] =
    "The Kovra product ended abnormally while setting FMU parameters.";
const char kNoModelFile[] = "The Kovra product left no %s after setting FMU parameters.";

struct Product {
    const char* name;
    const char* ruWord;
};

Product ProductOf(int productType) {
    switch (productType) {
    case 1: return {"brenn", "ru-brenn"};
    case 2: return {"gyrel", "ru-gyrel"};
    default: return {"plenk", "ru-standard"};
    }
}

bool VehicleProduct(int productType) { return productType == 1 || productType == 2; }

// Something (also a dangling link) stands at the path.
bool Present(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A file with at least one byte (an empty model file is none: a full disk
// leaves the regenerated files empty).
bool HoldsData(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

// The model files of a product type, in the order they are saved.
std::vector<std::string> ModelEntries(const std::string& model, int productType) {
    if (VehicleProduct(productType))
        return {model + ".kcf", model + "_controls.kcf", kAnimationFolder, model + ".kvd"};
    return {model + ".cmd", model + ".kvd"};
}

// The files the script's own restore lines name: the ones every run
// regenerates.
std::vector<std::string> RestoredByScript(const std::string& model, int productType) {
    if (VehicleProduct(productType))
        return {model + ".kvd", model + ".kcf", model + "_controls.kcf"};
    return {model + ".kvd", model + ".cmd"};
}

// The first regenerated file the run left empty or missing, or none.
const std::string* NotRegenerated(const std::vector<std::string>& files) {
    for (const std::string& f : files)
        if (!HoldsData(f)) return &f;
    return nullptr;
}

// The script stays unrun: the files its restore lines name come back from
// their backups here, so an earlier run's regenerated files never stay in force.
void RestoreNamedFiles(const std::string& model, int productType) {
    for (const std::string& f : RestoredByScript(model, productType)) {
        std::string backup = f + kBackupSuffix;
        if (!Present(backup)) continue;
        std::remove(f.c_str());
        std::rename(backup.c_str(), f.c_str());
    }
}

// 0 when the log holds no error; -1 with a warning otherwise.
int CheckLog(FmuInstance* c, const std::string& logPath) {
    std::ifstream log(logPath, std::ios::binary);
    if (!log) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "", "Failed to read log file after analysis.");
        return -1;
    }
    std::string line;
    while (std::getline(log, line)) {
        if (line.find("ERROR:") == std::string::npos) continue;
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Error occurred when trying to set parameters. Check %s for more "
                        "information.",
                        logPath.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int BackupFiles(const std::string& model, int restore, int productType) {
    std::vector<std::string> entries = ModelEntries(model, productType);
    if (restore) {
        for (const std::string& e : entries) {
            std::string backup = e + kBackupSuffix;
            if (e == kAnimationFolder) {
                std::error_code ec;
                fs::remove_all(e, ec);
                if (Present(backup)) std::rename(backup.c_str(), e.c_str());
            } else {
                std::remove(e.c_str());
                std::rename(backup.c_str(), e.c_str());
            }
        }
        return 0;
    }
    // A backup that exists holds the files as shipped and is never replaced.
    std::vector<std::string> moved;
    for (const std::string& e : entries) {
        std::string backup = e + kBackupSuffix;
        if (Present(backup) || !Present(e)) continue;
        if (std::rename(e.c_str(), backup.c_str()) != 0) {
            // The product must never overwrite a shipped file that has no copy.
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                std::rename((*it + kBackupSuffix).c_str(), it->c_str());
            return -1;
        }
        moved.push_back(e);
    }
    return 0;
}

int InvokeKovra(const std::string& script, const std::string& launcher, const std::string& model,
                const std::string& assembly, const std::string& variant, FmuInstance* c,
                int productType, const std::string& eventSetName,
                const std::string& eventSetFile) {
    int runNeeded = 0;
    int written = VehicleProduct(productType)
                      ? WriteBrennCmdFile(script, assembly, variant, c, model, &runNeeded,
                                          eventSetName, eventSetFile)
                      : WritePlenkCmdFile(script, c, model, &runNeeded);
    if (written == -1) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Failed to write file for setting FMU parameters.");
        return -1;
    }
    bool animationExport = productType != 0 && g_settings.rt_animation == 0 && AnimationOn(c);
    if (!runNeeded && !animationExport) {
        RestoreNamedFiles(model, productType);
        return 0;
    }
    Product product = ProductOf(productType);
    const std::vector<std::string> arguments = BatchArguments(launcher, product.name, product.ruWord, script);
    std::string refusal;
    if (!LauncherAccepted(launcher, refusal) || !ArgumentsAccepted(arguments, refusal)) {
        // Nothing runs, so nothing of the run stays.
        std::remove(script.c_str());
        fmu_report_twin(c, fmi2Warning, "WARNING", "", "%s", refusal.c_str());
        return -1;
    }
    if (BackupFiles(model, 0, productType) != 0) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Could not back up the model files of %s before setting FMU parameters.",
                        model.c_str());
        return -1;
    }
    ProvideHome();

    // A log left by an earlier run must never read as this run's.
    std::string logPath = script + ".log";
    std::remove(logPath.c_str());
    bool crashed = false;
    int r = RunProcess(arguments, "", &crashed);
    if (r > 0) r = 0;  // the product's own exit code is not judged, its log is
    if (crashed) {
        // Its log and regenerated files may stop anywhere.
        fmu_report_twin(c, fmi2Warning, "WARNING", "", kProductCrashed);
        r = -1;
    } else if (CheckLog(c, logPath) == -1) {
        r = -1;
    } else if (r == 0) {
        // Every run regenerates these files; a product that could not (a
        // full disk takes its log's error lines too, and leaves the files it
        // opens empty) must not leave the model with an empty one.
        const std::vector<std::string> regenerated = RestoredByScript(model, productType);
        if (const std::string* missing = NotRegenerated(regenerated)) {
            fmu_report_twin(c, fmi2Warning, "WARNING", "", kNoModelFile, missing->c_str());
            r = -1;
        }
    }
    if (r == -1) BackupFiles(model, 1, productType);
    return r;
}

int RunParameterSettingStep(FmuInstance* c, const std::string& installationDirectory) {
    bool anyModelParameter = false;
    for (int first : Data.firstModelParamVr) anyModelParameter |= first != -1;
    if (!anyModelParameter) return 0;
    std::string launcher = LauncherPath(installationDirectory);
    std::error_code ec;
    if (installationDirectory.empty() || !fs::exists(launcher, ec)) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Could not find Kovra installation on this PC. Cannot set FMU parameters.");
        return 0;
    }
    std::string model = Data.modelIdentifier;
    int r = InvokeKovra(model + "_fmu_param.cmd", launcher, model, Data.assemblyName,
                        Data.assemblyVariant, c, Data.productType, Data.eventSetName,
                        Data.eventSetFile);
    if (r == -1)
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Error in setting FMU parameters. Model will continue to run with default "
                        "values.");
    return r;
}
