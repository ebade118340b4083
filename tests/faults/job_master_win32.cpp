// A master process for the Windows job tests, which kill it: it runs the
// unpacked demo FMU in the folder it is given, in pipe mode at scale 1, as
//   job_master <folder> product   with a model parameter changed, so that
//                                 exit-initialization waits for the
//                                 parameter-setting run;
//   job_master <folder> steps     exit-initialization, then steps, one of
//                                 which waits on a solver that stopped
//                                 answering.
// It is never meant to return: an exit status above 2 names the call that
// failed or returned first. Its environment is the test's.
#include <filesystem>
#include <string>

#include "demo_fixture.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

constexpr fmi2ValueReference kMass = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const fs::path folder = argv[1];
    const std::string role = argv[2];
    testmaster::Master master;
    testmaster::Library lib(folder / DEMO_BINARY);
    if (!lib.loaded()) return 3;
    fmi2Component c = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate")(
        "demo", fmi2CoSimulation, demo::kGuid, testmaster::fileUri(folder / "resources").c_str(), master.callbacks(),
        fmi2False, fmi2False);
    if (!c) return 4;
    const fmi2Integer mode = 1, scale = 1;
    auto setInteger = lib.function<fmi2SetIntegerTYPE>("fmi2SetInteger");
    setInteger(c, &demo::kMode, 1, &mode);
    setInteger(c, &demo::kScale, 1, &scale);
    if (role == "product") {
        const fmi2Real mass = 0.5;
        if (lib.function<fmi2SetRealTYPE>("fmi2SetReal")(c, &kMass, 1, &mass) != fmi2OK) return 5;
    }
    lib.function<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c);
    if (lib.function<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c) != fmi2OK) return 6;
    if (role == "product") return 7;
    auto step = lib.function<fmi2DoStepTYPE>("fmi2DoStep");
    for (int k = 0; k < 20; ++k)
        if (step(c, 0.01 * k, 0.01, fmi2True) != fmi2OK) return 8;
    return 9;
}
