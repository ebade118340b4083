// The packed demo FMU (demo_car.fmu) as any master drives it: unpacked with
// the import layer's unpacker, its binary loaded with dlopen, the functions
// looked up once, only KOVRA_PATH_FOR_FMU naming the stand-in installation.
// A step is what a master does per communication point: fmi2SetReal of the
// two inputs, fmi2DoStep, fmi2GetReal of the output.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive.h"
#include "bench_peers.h"
#include "fmi2FunctionTypes.h"
#include "test_master.h"

namespace benchfmu {

namespace fs = std::filesystem;

constexpr char kGuid[] = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";
constexpr fmi2ValueReference kOutputRate = 0, kMode = 2, kScale = 3, kHost = 0, kSpeed = 2;
constexpr fmi2ValueReference kInputs[] = {0, 1};
constexpr int kInputCount = 2, kOutputCount = 1;

// The stand-in solver's model at scale 1: the output after fmi2DoStep(tc, h).
inline double closedForm(double tc, const double* u) { return 100.0 + tc + u[0] + 2 * u[1]; }

class DemoFmu {
public:
    // Unpacks `fmu` into `dir` and loads its binary.
    bool open(const fs::path& fmu, const fs::path& dir, std::string& why) {
        if (!fmuimport::unpack_archive(fmu.string(), dir.string(), why)) return false;
        return load(dir, why);
    }

    // Loads the binary of an FMU already unpacked in `dir` (by another
    // process too).
    bool load(const fs::path& dir, std::string& why) {
        dir_ = dir;
        lib_ = std::make_unique<testmaster::Library>(dir / "binaries" / "linux64" / "demo_car.so");
        if (!lib_->loaded()) return why = lib_->error(), false;
        instantiate_ = lib_->function<fmi2InstantiateTYPE>("fmi2Instantiate");
        setInteger_ = lib_->function<fmi2SetIntegerTYPE>("fmi2SetInteger");
        setString_ = lib_->function<fmi2SetStringTYPE>("fmi2SetString");
        setReal_ = lib_->function<fmi2SetRealTYPE>("fmi2SetReal");
        getReal_ = lib_->function<fmi2GetRealTYPE>("fmi2GetReal");
        enter_ = lib_->function<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode");
        exit_ = lib_->function<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode");
        doStep_ = lib_->function<fmi2DoStepTYPE>("fmi2DoStep");
        terminate_ = lib_->function<fmi2TerminateTYPE>("fmi2Terminate");
        free_ = lib_->function<fmi2FreeInstanceTYPE>("fmi2FreeInstance");
        if (!instantiate_ || !setInteger_ || !setString_ || !setReal_ || !getReal_ || !enter_ || !exit_ ||
            !doStep_ || !terminate_ || !free_)
            return why = "an FMI function is missing", false;
        return true;
    }

    // Instantiation through exit-initialization at scale 1 in `mode` (1
    // pipe, 2 TCP with `host`, 3 direct). An output rate above 0 replaces the
    // model's own (results every n-th step).
    bool start(int mode, int outputRate, const std::string& host, const double* u, std::string& why) {
        benchpeers::Quiet quiet;
        c_ = instantiate_("bench", fmi2CoSimulation, kGuid, testmaster::fileUri(dir_ / "resources").c_str(),
                          master_.callbacks(), fmi2False, fmi2False);
        if (!c_) return why = "no instance: " + master_.allLogs(), false;
        const fmi2Integer m = mode, s = 1, rate = outputRate;
        bool ok = setInteger_(c_, &kMode, 1, &m) == fmi2OK && setInteger_(c_, &kScale, 1, &s) == fmi2OK &&
                  (outputRate <= 0 || setInteger_(c_, &kOutputRate, 1, &rate) == fmi2OK);
        if (ok && !host.empty()) {
            const fmi2String h = host.c_str();
            ok = setString_(c_, &kHost, 1, &h) == fmi2OK;
        }
        for (const auto& [vr, value] : parameters)
            ok = ok && setReal_(c_, &vr, 1, &value) == fmi2OK;
        ok = ok && setReal_(c_, kInputs, kInputCount, u) == fmi2OK && enter_(c_) == fmi2OK && exit_(c_) == fmi2OK;
        if (!ok) why = "start-up: " + master_.allLogs();
        return ok;
    }

    bool step(double tc, double h, const double* u, double& y) {
        return setReal_(c_, kInputs, kInputCount, u) == fmi2OK && doStep_(c_, tc, h, fmi2True) == fmi2OK &&
               getReal_(c_, &kSpeed, 1, &y) == fmi2OK;
    }

    void end() {
        if (!c_) return;
        benchpeers::Quiet quiet;
        terminate_(c_);
        free_(c_);
        c_ = nullptr;
    }

    // Real parameters the next start sets before initialization.
    std::vector<std::pair<fmi2ValueReference, fmi2Real>> parameters;

    // A symbol of the loaded binary (the plant library's bound entry points).
    void* symbol(const char* name) const { return lib_->symbol(name); }
    const testmaster::Master& master() const { return master_; }
    // Forgets the logger's records, which a long run would otherwise keep.
    void clearLogs() { master_.clearLogs(); }

private:
    fs::path dir_;
    std::unique_ptr<testmaster::Library> lib_;
    testmaster::Master master_;
    fmi2Component c_ = nullptr;
    fmi2InstantiateTYPE* instantiate_ = nullptr;
    fmi2SetIntegerTYPE* setInteger_ = nullptr;
    fmi2SetStringTYPE* setString_ = nullptr;
    fmi2SetRealTYPE* setReal_ = nullptr;
    fmi2GetRealTYPE* getReal_ = nullptr;
    fmi2EnterInitializationModeTYPE* enter_ = nullptr;
    fmi2ExitInitializationModeTYPE* exit_ = nullptr;
    fmi2DoStepTYPE* doStep_ = nullptr;
    fmi2TerminateTYPE* terminate_ = nullptr;
    fmi2FreeInstanceTYPE* free_ = nullptr;
};

}  // namespace benchfmu
