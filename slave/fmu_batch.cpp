// The parameter-setting batch run: back up the model files, let the product
// regenerate them from the command script, and put the shipped files back
// whenever the run did not succeed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "fmu_batch.h"
#include "fmu_params.h"
#include "kovra_launcher.h"
#include "process_runner.h"
#include "replace_file.h"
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

// The record of the model files the model does not ship: written once,
// before the first backup of a folder, and removed after the restore that
// ends that backup. Another master process on the folder reads it, so an
// earlier run's output never passes for a shipped file.
std::string NotShippedRecord(const std::string& model) { return model + "_not_shipped" + kBackupSuffix; }

// The entries the record names, one a line; false when there is none.
bool ReadNotShipped(const std::string& model, std::set<std::string>& names) {
    std::ifstream in(NotShippedRecord(model), std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Written as text: a Windows line ends in "\r\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.insert(line);
    }
    return true;
}

// Written whole or not at all.
bool WriteNotShipped(const std::string& model, const std::set<std::string>& names) {
    const std::string record = NotShippedRecord(model);
    std::string temporary;
    std::FILE* f = OpenTempBeside(record, temporary);
    if (!f) return false;
    bool ok = true;
    for (const std::string& n : names) ok &= std::fprintf(f, "%s\n", n.c_str()) > 0;
    ok &= std::fflush(f) == 0;
    ok &= std::fclose(f) == 0;
    if (ok && RenameOver(temporary, record)) return true;
    std::remove(temporary.c_str());
    return false;
}

void RemoveEntry(const std::string& entry) {
    std::error_code ec;
    if (entry == kAnimationFolder)
        fs::remove_all(entry, ec);
    else
        std::remove(entry.c_str());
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
    // Without a record the folder tells nothing of the kind: what stands
    // there without a backup counts as shipped.
    std::set<std::string> notShipped;
    const bool recorded = ReadNotShipped(model, notShipped);
    if (restore) {
        // A file the model does not ship has no backup and goes; the record
        // goes last, once the folder is as shipped.
        for (const std::string& e : entries) {
            std::string backup = e + kBackupSuffix;
            if (Present(backup)) {
                RemoveEntry(e);
                std::rename(backup.c_str(), e.c_str());
            } else if (notShipped.count(e)) {
                RemoveEntry(e);
            }
        }
        if (recorded) std::remove(NotShippedRecord(model).c_str());
        return 0;
    }
    // What is missing at the first backup is not shipped: a run's output
    // of it never becomes its backup.
    std::set<std::string> absent = notShipped;
    const bool record = !recorded;
    if (record) {
        for (const std::string& e : entries)
            if (!Present(e) && !Present(e + kBackupSuffix)) absent.insert(e);
        if (!WriteNotShipped(model, absent)) return -1;
    }
    // A backup that exists holds the files as shipped and is never replaced.
    std::vector<std::string> moved;
    for (const std::string& e : entries) {
        std::string backup = e + kBackupSuffix;
        if (absent.count(e) || Present(backup) || !Present(e)) continue;
        if (std::rename(e.c_str(), backup.c_str()) != 0) {
            // The product must never overwrite a shipped file that has no copy.
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                std::rename((*it + kBackupSuffix).c_str(), it->c_str());
            if (record) std::remove(NotShippedRecord(model).c_str());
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
        // The script stays unrun: the model files are the shipped ones, so
        // an earlier run's regenerated files never stay in force.
        BackupFiles(model, 1, productType);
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
