// Stand-in for the Kovra solver's side of the import plug-in: loads a
// plug-in and drives its GSI_* exports, one call per script line, printing
// one result line per call on standard output (the plug-in's own output
// shares the stream). Each export is resolved at its first use.
//
//   kovra_solver_host <plug-in> [script]     (script from stdin without one)
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   Initialize | Terminate | PART1 u... (zeros up to the input count) | PART2 t | Exception | Counts
//   ModelName | ModelNameNull | KovraModelName | VersionNumber | SourceCreator
//   Index | ErrorTol | PutXdot | DiscX | SampleTimes | SensorTrigger
//   UserAction | SensorAction <text> | Mapped <path> | Echo <text>
// Doubles print with %.17g; texts in double quotes with \n, \r, \\ and \"
// escaped. Exit status: 0 after the script, 2 for a usage or load failure
// or a missing export, 3 for an unknown line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gsi_api.h"
#include "host_library.h"

namespace {

void* g_plugin = nullptr;

// Resolves an export once; a missing one ends the host.
template <class F>
F* gsi(const char* name) {
    static std::map<std::string, void*> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        void* f = solverhost::find_export(g_plugin, name);
        if (!f) {
            std::printf("MISSING %s\n", name);
            std::fflush(stdout);
            std::exit(2);
        }
        it = cache.emplace(name, f).first;
    }
    return reinterpret_cast<F*>(it->second);
}
#define GSI(name) gsi<decltype(name)>(#name)

std::string quoted(const char* text) {
    std::string q = "\"";
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '\n': q += "\\n"; break;
            case '\r': q += "\\r"; break;
            case '\\': q += "\\\\"; break;
            case '"': q += "\\\""; break;
            default: q += *p;
        }
    }
    return q + "\"";
}

void out(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

std::string err_text(int err) { return " err=" + std::to_string(err); }

bool run_line(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    int err = -1;
    if (cmd == "Initialize") {
        GSI(GSI_Initialize)(&err);
        out("Initialize" + err_text(err));
    } else if (cmd == "Terminate") {
        GSI(GSI_Terminate)(&err);
        out("Terminate" + err_text(err));
    } else if (cmd == "PART1") {
        std::vector<double> u;
        std::istringstream values(rest);
        for (double v; values >> v;) u.push_back(v);
        // The solver sizes u by the input count: missing values are zero.
        int nu = 0, count_err = 0;
        GSI(GSI_GetNumU)(&nu, &count_err);
        if (u.size() < std::size_t(nu > 1 ? nu : 1)) u.resize(std::size_t(nu > 1 ? nu : 1), 0.0);
        GSI(GSI_InitializeFMU_PART1)(nullptr, u.data(), &err);
        out("PART1" + err_text(err));
    } else if (cmd == "PART2") {
        GSI(GSI_InitializeFMU_PART2)(std::atof(rest.c_str()), &err);
        out("PART2" + err_text(err));
    } else if (cmd == "Exception") {
        int severity = -1;
        char text[256] = {};
        GSI(GSI_GetException)(&severity, text);
        out("EXC sev=" + std::to_string(severity) + " " + quoted(text));
    } else if (cmd == "Counts") {
        struct {
            const char* label;
            void (*f)(int*, int*);
        } counts[] = {{"nx", GSI(GSI_GetNumX)},
                      {"nu", GSI(GSI_GetNumU)},
                      {"ny", GSI(GSI_GetNumY)},
                      {"np", GSI(GSI_GetNumParameters)},
                      {"ndisc", GSI(GSI_GetNumDiscX)},
                      {"nsample", GSI(GSI_GetNumSampleTimes)},
                      {"nzc", GSI(GSI_GetNumNonsampledZCs)}};
        std::string line_out = "Counts";
        for (auto& c : counts) {
            int n = -1;
            c.f(&n, &err);
            line_out += std::string(" ") + c.label + "=" + std::to_string(n);
        }
        out(line_out);
    } else if (cmd == "ModelName") {
        char name[256] = {};
        GSI(GSI_GetModelName)(name, &err);
        out("ModelName" + err_text(err) + " " + quoted(name));
    } else if (cmd == "ModelNameNull") {
        GSI(GSI_GetModelName)(nullptr, &err);
        out("ModelNameNull" + err_text(err));
    } else if (cmd == "KovraModelName" || cmd == "VersionNumber" || cmd == "SourceCreator") {
        char text[256] = {};
        if (cmd == "KovraModelName") GSI(GSI_GetKovraModelName)(text, &err);
        else if (cmd == "VersionNumber") GSI(GSI_GetVersionNumber)(text, &err);
        else GSI(GSI_GetSourceCreator)(text, &err);
        out(cmd + err_text(err) + " " + quoted(text));
    } else if (cmd == "Index") {
        int a = -1, b = -1;
        GSI(GSI_GetIndex)(&a, &b);
        out("Index " + std::to_string(a) + " " + std::to_string(b));
    } else if (cmd == "ErrorTol" || cmd == "PutXdot") {
        if (cmd == "ErrorTol") GSI(GSI_GetErrorTol)(nullptr, &err);
        else GSI(GSI_PutXdot)(nullptr, &err);
        out(cmd + err_text(err));
    } else if (cmd == "SampleTimes") {
        int e1 = -1, e2 = -1;
        GSI(GSI_GetSampleTimeOffsetsPtr)(nullptr, &e1);
        GSI(GSI_GetSampleTimePeriodsPtr)(nullptr, &e2);
        out("SampleTimes" + err_text(e1) + err_text(e2));
    } else if (cmd == "DiscX") {
        double xd[1] = {-1.0};
        GSI(GSI_GetDiscX)(xd, &err);
        out("DiscX" + err_text(err) + " xd=" + num(xd[0]));
    } else if (cmd == "SensorTrigger") {
        double v[1] = {0.0};
        GSI(GSI_GetSensorTrigger)(nullptr, v, &err);
        out("SensorTrigger" + err_text(err) + " value=" + num(v[0]));
    } else if (cmd == "UserAction") {
        int action = -1;
        GSI(GSI_GetUserAction)(nullptr, &action, &err);
        out("UserAction" + err_text(err) + " action=" + std::to_string(action));
    } else if (cmd == "SensorAction") {
        int restart = -1;
        GSI(GSI_GetSensorAction)(&restart, rest.c_str(), nullptr, &err);
        out("SensorAction" + err_text(err) + " restart=" + std::to_string(restart));
    } else if (cmd == "Mapped") {
        out("Mapped " + rest + " " + (solverhost::library_mapped(rest) ? "1" : "0"));
    } else if (cmd == "Echo") {
        out(rest);
    } else {
        out("UNKNOWN " + line);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <plug-in> [script]\n", argv[0]);
        return 2;
    }
    std::string error;
    g_plugin = solverhost::load_plugin(argv[1], error);
    if (!g_plugin) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    std::ifstream file;
    if (argc == 3) {
        file.open(argv[2]);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 2;
        }
    }
    std::istream& script = argc == 3 ? static_cast<std::istream&>(file) : std::cin;
    for (std::string line; std::getline(script, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (!run_line(line)) return 3;
    }
    return 0;
}
