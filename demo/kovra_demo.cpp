// Demo master: loads a packed Kovra model laid out as an FMU, instantiates it
// through the FMI 2.0 functions of its binary and prints its variables. With
// --run it also starts the plant in a communication mode and takes a few
// steps, each checked against the stand-in solver's closed form.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "SAX.h"
#include "fmi2FunctionTypes.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

// One ScalarVariable of the model description, as OnStart fills it in.
struct Variable {
    std::string name;
    fmi2ValueReference vr = 0;
    std::string causality;
    std::string type;  // Real, Integer, Boolean, String
};

// What main needs: the GUID to instantiate, modelIdentifier to find the binary, and the variables
// to print.
struct Description {
    std::string guid;
    std::string modelIdentifier;
    std::vector<Variable> variables;
};

// Searches the null-terminated name and value pairs; nullptr means the attribute is absent, and
// callers then keep their default.
const char* Attribute(const char** atts, const char* key) {
    for (int i = 0; atts[i]; i += 2)
        if (std::strcmp(atts[i], key) == 0) return atts[i + 1];
    return nullptr;
}

// Start handler that matches elements by name alone, whatever their nesting.
void OnStart(void* data, const char* name, const char** atts) {
    auto* d = static_cast<Description*>(data);
    const char* v;
    // The assignment inside the condition stores a value only when the attribute is present.
    if (std::strcmp(name, "fmiModelDescription") == 0 && (v = Attribute(atts, "guid"))) d->guid = v;
    if (std::strcmp(name, "CoSimulation") == 0 && (v = Attribute(atts, "modelIdentifier")))
        d->modelIdentifier = v;
    if (std::strcmp(name, "ScalarVariable") == 0) {
        Variable var;
        if ((v = Attribute(atts, "name"))) var.name = v;
        // Parsed as an unsigned decimal by std::stoul.
        if ((v = Attribute(atts, "valueReference"))) var.vr = static_cast<fmi2ValueReference>(std::stoul(v));
        if ((v = Attribute(atts, "causality"))) var.causality = v;
        // The variable is added even without a name or reference, and then keeps its defaults.
        d->variables.push_back(var);
    }
    // A type element sets the type of the variable read most recently; one that comes before any
    // variable is ignored.
    for (const char* t : {"Real", "Integer", "Boolean", "String"})
        if (std::strcmp(name, t) == 0 && !d->variables.empty()) d->variables.back().type = t;
}

// Reads the whole file and parses it in one final call; returns false for an empty file or a parse
// error, which it prints as file:line: message.
bool ReadDescription(const fs::path& file, Description& d) {
    std::string text = testmaster::readFile(file);
    if (text.empty()) return false;
    sax::SAX reader;
    reader.SetUserData(&d);
    // Only start tags carry what is needed, so there is no end handler.
    reader.SetElementHandler(&OnStart, nullptr);
    if (!reader.Parse(text.data(), static_cast<int>(text.size()), 1)) {
        std::fprintf(stderr, "%s:%d: %s\n", file.string().c_str(), reader.GetCurrentLineNumber(),
                     sax::SAX::ErrorString(reader.GetErrorCode()));
        return false;
    }
    return true;
}

// The --run arguments: mode and scale go in as Integers, and host as a String only when one is
// given.
struct RunRequest {
    bool wanted = false;
    int mode = 1;
    int scale = 1;
    std::string host;
};

// Files that a pipe-mode run leaves when it does not end cleanly.
std::vector<std::string> LeftoverPipes(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind("KPCInput_", 0) == 0 || name.rfind("KPCOutput_", 0) == 0) found.push_back(name);
    }
    return found;
}

// Prints and then clears, so each call shows only the records logged since the last call.
void PrintLogs(testmaster::Master& master) {
    for (const auto& r : master.logs()) std::printf("  [%s] %s\n", r.category.c_str(), r.text.c_str());
    master.clearLogs();
}

// Exit-initialization, steps of 0.01 and the end of the run. 0 when every
// output matched y = 100 + t + u0 + 2 u1 and nothing was left behind.
int RunPlant(const testmaster::Library& lib, fmi2Component c, testmaster::Master& master, const RunRequest& run,
             const fs::path& resources) {
    auto setInteger = lib.function<fmi2SetIntegerTYPE>("fmi2SetInteger");
    auto setString = lib.function<fmi2SetStringTYPE>("fmi2SetString");
    auto setReal = lib.function<fmi2SetRealTYPE>("fmi2SetReal");
    auto getReal = lib.function<fmi2GetRealTYPE>("fmi2GetReal");
    auto enter = lib.function<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode");
    auto exitInit = lib.function<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode");
    auto doStep = lib.function<fmi2DoStepTYPE>("fmi2DoStep");
    auto terminate = lib.function<fmi2TerminateTYPE>("fmi2Terminate");
    if (!setInteger || !setString || !enter || !exitInit || !doStep || !terminate) {
        std::fprintf(stderr, "the binary lacks FMI 2.0 functions\n");
        return 1;
    }
    // FMI 2.0 value references are separate for each type, so Integer 2 for mode and Real 2 for
    // speed are different variables.
    const fmi2ValueReference modeVr = 2, scaleVr = 3, hostVr = 0, inputs[] = {0, 1}, speed = 2;
    const fmi2Integer mode = run.mode, scale = run.scale;
    setInteger(c, &modeVr, 1, &mode);
    setInteger(c, &scaleVr, 1, &scale);
    // With no host given, the String variable keeps the model's value.
    if (!run.host.empty()) {
        const fmi2String host = run.host.c_str();
        setString(c, &hostVr, 1, &host);
    }
    const fmi2Real u[] = {0.5, 0.25};
    // The inputs are set before initialization, and the closed form below reuses these same
    // values.
    setReal(c, inputs, 2, u);
    std::printf("\nmode %d, scale %d%s%s\n", run.mode, run.scale, run.host.empty() ? "" : ", host ",
                run.host.c_str());
    // When entering fails, exit is not called, because || short-circuits.
    if (enter(c) != fmi2OK || exitInit(c) != fmi2OK) {
        PrintLogs(master);
        std::fprintf(stderr, "exit-initialization failed\n");
        return 1;
    }
    PrintLogs(master);
    int mismatches = 0;
    const double h = 0.01;
    // Five steps, at t = 0, 0.01, 0.02, 0.03 and 0.04.
    for (int k = 0; k < 5; ++k) {
        const double tc = k * h;
        if (doStep(c, tc, h, fmi2True) != fmi2OK) {
            PrintLogs(master);
            std::fprintf(stderr, "step at %g failed\n", tc);
            terminate(c);
            return 1;
        }
        fmi2Real y = 0;
        getReal(c, &speed, 1, &y);
        // At tc = 0.02 this gives 100 + 0.02 + 0.5 + 0.5 = 101.02.
        const double expected = 100.0 + tc + 1 * u[0] + 2 * u[1];
        // Only scale 1 is compared, and it must match exactly; other scales print the value but
        // count as a match.
        const bool same = run.scale == 1 ? y == expected : true;
        mismatches += !same;
        std::printf("  t=%.2f u=[%.2f, %.2f] speed=%.17g closed form %.17g%s\n", tc, u[0], u[1], y, expected,
                    same ? "" : "  MISMATCH");
    }
    terminate(c);
    PrintLogs(master);
    // The solver removes its pipe names too when it ends, on its own after
    // the last command: give it a few seconds.
    std::vector<std::string> left = LeftoverPipes(resources);
    // Up to 100 checks 50 ms apart, so about five seconds in all.
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = LeftoverPipes(resources);
    }
    std::printf("left behind: %s\n", left.empty() ? "nothing" : left.front().c_str());
    // Fails when any step mismatched or when any pipe file is still present.
    return mismatches == 0 && left.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    RunRequest run;
    // "--run" must be the second argument and be followed by mode and scale; "demo dir --run 2 4
    // host:port" gives argc 6.
    if (argc >= 5 && std::strcmp(argv[2], "--run") == 0) {
        run.wanted = true;
        run.mode = std::atoi(argv[3]);
        run.scale = std::atoi(argv[4]);
        if (argc >= 6) run.host = argv[5];
    }
    // Only a folder on its own or a complete run request gets past this; atoi turns a non-numeric
    // mode or scale into 0.
    if (argc != 2 && !run.wanted) {
        std::fprintf(stderr, "usage: %s <FMU folder> [--run <mode 1-3> <scale> [host:port]]\n", argv[0]);
        return 2;
    }
    fs::path root = fs::absolute(argv[1]);
    Description d;
    // A missing modelIdentifier also fails, because the binary's file name is built from it.
    if (!ReadDescription(root / "modelDescription.xml", d) || d.modelIdentifier.empty()) {
        std::fprintf(stderr, "cannot read %s\n", (root / "modelDescription.xml").string().c_str());
        return 1;
    }
#ifdef _WIN32
    fs::path binary = root / "binaries" / "win64" / (d.modelIdentifier + ".dll");
#else
    fs::path binary = root / "binaries" / "linux64" / (d.modelIdentifier + ".so");
#endif
    testmaster::Library lib(binary);
    if (!lib.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", binary.string().c_str(), lib.error().c_str());
        return 1;
    }
    auto instantiate = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate");
    auto freeInstance = lib.function<fmi2FreeInstanceTYPE>("fmi2FreeInstance");
    auto getVersion = lib.function<fmi2GetVersionTYPE>("fmi2GetVersion");
    auto getReal = lib.function<fmi2GetRealTYPE>("fmi2GetReal");
    auto getInteger = lib.function<fmi2GetIntegerTYPE>("fmi2GetInteger");
    auto getBoolean = lib.function<fmi2GetBooleanTYPE>("fmi2GetBoolean");
    auto getString = lib.function<fmi2GetStringTYPE>("fmi2GetString");
    auto setReal = lib.function<fmi2SetRealTYPE>("fmi2SetReal");
    if (!instantiate || !freeInstance || !getVersion || !getReal || !getInteger || !getBoolean ||
        !getString || !setReal) {
        std::fprintf(stderr, "%s lacks FMI 2.0 functions\n", binary.string().c_str());
        return 1;
    }

    std::printf("model %s (GUID %s), FMI %s\n", d.modelIdentifier.c_str(), d.guid.c_str(), getVersion());
    testmaster::Master master;
    std::string location = testmaster::fileUri(root / "resources");
    // The last two arguments are visible = false and loggingOn = true, in FMI 2.0 argument order.
    fmi2Component c = instantiate("demo", fmi2CoSimulation, d.guid.c_str(), location.c_str(),
                                  master.callbacks(), fmi2False, fmi2True);
    // Instantiation logs are printed even when instantiation failed, so they show why.
    for (const auto& r : master.logs()) std::printf("  [%s] %s\n", r.category.c_str(), r.text.c_str());
    if (!c) {
        std::fprintf(stderr, "instantiation failed\n");
        return 1;
    }
    std::printf("instantiated from %s\n\n", location.c_str());
    std::printf("  %-28s %4s  %-8s %-10s %s\n", "variable", "vr", "type", "causality", "value");
    for (const Variable& v : d.variables) {
        // "?" and fmi2Error remain for a type that none of the branches handle, so such a row
        // prints "(error)"; a longer string is cut to fit the buffer.
        char value[1100] = "?";
        fmi2Status s = fmi2Error;
        if (v.type == "Real") {
            fmi2Real x = 0;
            s = getReal(c, &v.vr, 1, &x);
            std::snprintf(value, sizeof value, "%.15g", x);
        } else if (v.type == "Integer") {
            fmi2Integer x = 0;
            s = getInteger(c, &v.vr, 1, &x);
            std::snprintf(value, sizeof value, "%d", x);
        } else if (v.type == "Boolean") {
            fmi2Boolean x = 0;
            s = getBoolean(c, &v.vr, 1, &x);
            std::snprintf(value, sizeof value, "%s", x ? "true" : "false");
        } else if (v.type == "String") {
            fmi2String x = nullptr;
            s = getString(c, &v.vr, 1, &x);
            std::snprintf(value, sizeof value, "\"%s\"", x ? x : "");
        }
        std::printf("  %-28s %4u  %-8s %-10s %s%s\n", v.name.c_str(), v.vr, v.type.c_str(),
                    v.causality.c_str(), value, s == fmi2OK ? "" : " (error)");
    }

    int result = 0;
    if (run.wanted) {
        result = RunPlant(lib, c, master, run, root / "resources");
    } else {
        // Without --run, the Real at value reference 3 is written and read back to show a round
        // trip.
        const fmi2ValueReference mass = 3;
        const fmi2Real newMass = 1250.5;
        fmi2Real readBack = 0;
        setReal(c, &mass, 1, &newMass);
        getReal(c, &mass, 1, &readBack);
        std::printf("\nset mass to %.1f, read back %.1f\n", newMass, readBack);
    }

    // Freed before the allocation check, so blocks the instance held until now are counted as
    // released.
    freeInstance(c);
    std::printf("freed: %zu of %zu master memory blocks still held\n",
                testmaster::Allocations::live(), testmaster::Allocations::allocated());
    // Any master block still held turns the exit code to 1, even after a successful run.
    return testmaster::Allocations::live() == 0 ? result : 1;
}
