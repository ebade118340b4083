// Stand-in for the Kovra solver's side of the import plug-in: loads a
// plug-in, resolves all 35 GSI_* exports (a missing one is fatal) and
// drives them, one call per script line, printing one result line per call
// on standard output (the plug-in's own output shares the stream); or runs a
// whole simulation and prints it as CSV.
//
//   kovra_solver_host <plug-in> [script]     (script from stdin without one)
//   kovra_solver_host <plug-in> --simulate <t_end> <h> [u=v,...] [input=<csv>] [p<i>=v ...] [order=k] [step=s]
//
// The simulation drives the element by the kind of the plug-in's
// configuration file, as the solver does: Model Exchange integrates the
// states (none is fine) with fixed RK4 steps on the grid of h up to t_end;
// Co-Simulation makes one discrete update per communication step. An input
// table (a header line, then rows "t,u0,u1,...") holds each row's inputs from
// its time on; Model Exchange steps end at its times.
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   Initialize | Terminate | PART1 u... (zeros up to the input count) | PART2 t | Exception | Counts
//   PART1Sized n u... (n values, no count read) | Rename <from> <to>
//   ModelName | ModelNameNull | KovraModelName | VersionNumber | SourceCreator
//   Index | ErrorTol | PutXdot | DiscX | SampleTimes | SensorTrigger
//   UserAction | SensorAction <text> | Mapped <path> | Echo <text> | Sleep <ms>
//   Touch <path> (makes an empty file) | WaitFor <path> (until it exists, 60 s at most)
//   GetX | DeltaT | GetDX t [u v...] [x v...] | GetY t [u ...] [x ...] | GetDiscY t [u ...] [x ...]
//   Partials t <letter> <recompute> [u ...] [x ...] | ParamName i | ParamNameNull | Params
//   SetParams n v... | CheckFMU
// Arrays are sized by the counts (at least one entry; PART1's u exactly, on
// the heap, so that a read past it is seen), missing values are zero;
// buffers the plug-in may leave alone are filled with 12345 first, and an
// err or result it may leave alone starts at -1.
// Doubles print with %.17g; texts in double quotes with \n, \r, \\ and \"
// escaped. Exit status: 0 after the script, 2 for a usage or load failure
// or a missing export, 3 for an unknown line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gsi_api.h"
#include "host_library.h"

namespace {

void* g_plugin = nullptr;
std::map<std::string, void*> g_exports;

const char* const kExports[] = {
    "GSI_CheckFMU", "GSI_DeltaT", "GSI_GetKovraModelName", "GSI_GetDX", "GSI_GetDiscX", "GSI_GetDiscY",
    "GSI_GetErrorTol", "GSI_GetException", "GSI_GetIndex", "GSI_GetModelName", "GSI_GetNumDiscX",
    "GSI_GetNumNonsampledZCs", "GSI_GetNumParameters", "GSI_GetNumSampleTimes", "GSI_GetNumU", "GSI_GetNumX",
    "GSI_GetNumY", "GSI_GetParameterName", "GSI_GetParameters", "GSI_GetPartials",
    "GSI_GetSampleTimeOffsetsPtr", "GSI_GetSampleTimePeriodsPtr", "GSI_GetSensorAction",
    "GSI_GetSensorTrigger", "GSI_GetSourceCreator", "GSI_GetUserAction", "GSI_GetVersionNumber", "GSI_GetX",
    "GSI_GetY", "GSI_Initialize", "GSI_InitializeFMU_PART1", "GSI_InitializeFMU_PART2", "GSI_PutXdot",
    "GSI_SetParameters", "GSI_Terminate"};

// Resolves every export at load; a missing one ends the host.
bool resolve_exports() {
    bool all = true;
    for (const char* name : kExports) {
        void* f = solverhost::find_export(g_plugin, name);
        if (!f) {
            std::printf("MISSING %s\n", name);
            all = false;
        }
        g_exports[name] = f;
    }
    std::fflush(stdout);
    return all;
}

template <class F>
F* gsi(const char* name) {
    return reinterpret_cast<F*>(g_exports.at(name));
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

constexpr double kUntouched = 12345.0;

int count_of(void (*f)(int*, int*)) {
    int n = 0, err = 0;
    f(&n, &err);
    return n;
}
struct Counts {
    int nx, nu, ny, np;
};
Counts counts() {
    return {count_of(GSI(GSI_GetNumX)), count_of(GSI(GSI_GetNumU)), count_of(GSI(GSI_GetNumY)),
            count_of(GSI(GSI_GetNumParameters))};
}
std::size_t at_least_one(int n) { return std::size_t(n > 1 ? n : 1); }

std::string list(const std::vector<double>& v, std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n && i < v.size(); ++i) s += (i ? " " : "") + num(v[i]);
    return s + "]";
}

// "t [u v...] [x v...]": the time and the two arrays sized by the counts.
struct Point {
    double t = 0.0;
    std::vector<double> u, x;
};
Point point(std::istringstream& in, const Counts& c, bool with_time = true) {
    Point p;
    if (with_time) in >> p.t;
    p.u.assign(at_least_one(c.nu), 0.0);
    p.x.assign(at_least_one(c.nx), 0.0);
    std::vector<double>* into = nullptr;
    std::size_t k = 0;
    for (std::string w; in >> w;) {
        if (w == "u" || w == "x") {
            into = w == "u" ? &p.u : &p.x;
            k = 0;
        } else if (into) {
            if (k >= into->size()) into->resize(k + 1, 0.0);
            (*into)[k++] = std::atof(w.c_str());
        }
    }
    return p;
}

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
    } else if (cmd == "PART1" || cmd == "PART1Sized") {
        std::istringstream values(rest);
        std::size_t n = 0;
        if (cmd == "PART1Sized") {
            // A solver that knows the element's size from its model asks no count.
            values >> n;
        } else {
            // The solver sizes u by the input count it reads.
            int nu = 0, count_err = 0;
            GSI(GSI_GetNumU)(&nu, &count_err);
            n = std::size_t(nu > 0 ? nu : 0);
        }
        std::vector<double> given;
        for (double v; values >> v;) given.push_back(v);
        if (given.size() > n) n = given.size();
        // On the heap at exactly its size (none included), so that a read
        // past it is seen; missing values are zero.
        std::unique_ptr<double[]> u(new double[n]());
        std::copy(given.begin(), given.end(), u.get());
        GSI(GSI_InitializeFMU_PART1)(nullptr, u.get(), &err);
        out(cmd + err_text(err));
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
    } else if (cmd == "GetX") {
        const Counts c = counts();
        std::vector<double> x(at_least_one(c.nx), kUntouched);
        GSI(GSI_GetX)(x.data(), &err);
        out("GetX" + err_text(err) + " x=" + list(x, x.size()));
    } else if (cmd == "DeltaT") {
        double dt[1] = {kUntouched};
        GSI(GSI_DeltaT)(nullptr, dt, &err);
        out("DeltaT" + err_text(err) + " dt=" + num(dt[0]));
    } else if (cmd == "GetDX" || cmd == "GetY" || cmd == "GetDiscY") {
        const Counts c = counts();
        std::istringstream args(rest);
        Point p = point(args, c);
        std::vector<double> r(at_least_one(cmd == "GetDX" ? c.nx : c.ny), kUntouched);
        if (cmd == "GetDX") GSI(GSI_GetDX)(p.t, p.u.data(), p.x.data(), r.data(), &err);
        else if (cmd == "GetY") GSI(GSI_GetY)(p.t, p.u.data(), p.x.data(), r.data(), &err);
        else GSI(GSI_GetDiscY)(p.t, p.u.data(), p.x.data(), r.data(), &err);
        out(cmd + " t=" + num(p.t) + err_text(err) + (cmd == "GetDX" ? " xdot=" : " y=") + list(r, r.size()));
    } else if (cmd == "Partials") {
        const Counts c = counts();
        std::istringstream args(rest);
        double t = 0.0;
        std::string which;
        int recompute = 0;
        args >> t >> which >> recompute;
        Point p = point(args, c, false);
        const char letter = which.empty() ? '?' : which[0];
        std::size_t rows = 1, columns = 1;
        switch (letter) {
            case 'A': case 'a': rows = std::size_t(c.nx), columns = std::size_t(c.nx); break;
            case 'B': case 'b': rows = std::size_t(c.nx), columns = std::size_t(c.nu); break;
            case 'C': case 'c': rows = std::size_t(c.ny), columns = std::size_t(c.nx); break;
            case 'D': case 'd': rows = std::size_t(c.ny), columns = std::size_t(c.nu); break;
            default: break;
        }
        std::vector<double> m(rows * columns > 0 ? rows * columns : 1, kUntouched);
        GSI(GSI_GetPartials)(t, p.u.data(), p.x.data(), m.data(), letter, recompute, &err);
        out("Partials " + which + err_text(err) + " m=" + list(m, m.size()) + " u=" + list(p.u, p.u.size()) +
            " x=" + list(p.x, p.x.size()));
    } else if (cmd == "ParamName") {
        char name[256] = {};
        std::memset(name, 'Z', 255);
        GSI(GSI_GetParameterName)(std::atoi(rest.c_str()), name, &err);
        out("ParamName" + err_text(err) + " " + quoted(name));
    } else if (cmd == "ParamNameNull") {
        GSI(GSI_GetParameterName)(0, nullptr, &err);
        out("ParamNameNull" + err_text(err));
    } else if (cmd == "Params") {
        const Counts c = counts();
        std::vector<double> v(at_least_one(c.np), kUntouched);
        GSI(GSI_GetParameters)(v.data(), &err);
        out("Params" + err_text(err) + " v=" + list(v, std::size_t(c.np)));
    } else if (cmd == "SetParams") {
        std::istringstream args(rest);
        int n = 0;
        args >> n;
        std::vector<double> v;
        for (double d; args >> d;) v.push_back(d);
        const Counts c = counts();
        if (v.size() < at_least_one(c.np)) v.resize(at_least_one(c.np), 0.0);
        GSI(GSI_SetParameters)(n, v.data(), &err);
        out("SetParams" + err_text(err));
    } else if (cmd == "CheckFMU") {
        int result = -1;
        GSI(GSI_CheckFMU)(&result);
        out("CheckFMU result=" + std::to_string(result));
    } else if (cmd == "Mapped") {
        out("Mapped " + rest + " " + (solverhost::library_mapped(rest) ? "1" : "0"));
    } else if (cmd == "Echo") {
        out(rest);
    } else if (cmd == "Sleep") {
        // Time for threads an FMU left running.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        out("Slept");
    } else if (cmd == "Rename") {
        // An FMU that appears at its path, or replaces the one there, while
        // the solver runs.
        std::istringstream names(rest);
        std::string from, to;
        names >> from >> to;
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        out("Rename " + std::string(ec ? "0" : "1"));
    } else if (cmd == "Touch") {
        std::ofstream(rest, std::ios::app);
        out("Touch " + rest);
    } else if (cmd == "WaitFor") {
        // Another host's step of one scenario: bounded, so a test fails instead of hanging.
        bool there = false;
        for (int i = 0; i < 6000 && !(there = std::ifstream(rest).good()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out("WaitFor " + rest + (there ? " 1" : " 0"));
    } else {
        out("UNKNOWN " + line);
        return false;
    }
    return true;
}

// ---- simulate mode

struct Run {
    std::string plugin;
    double t_end = 1.0, h = 0.01;
    std::vector<double> u;
    std::vector<std::pair<double, std::vector<double>>> table;  // rows by rising time
    std::map<int, double> parameters;  // index -> value
    double order = -1.0, step = -1.0;  // trailing settings, when given
};

// Ends the run after a failed call: its text, then GSI_Terminate.
int stop(const char* call) {
    int severity = 0, err = 0;
    char text[256] = {};
    GSI(GSI_GetException)(&severity, text);
    std::printf("FAILED %s %s\n", call, quoted(text).c_str());
    GSI(GSI_Terminate)(&err);
    std::fflush(stdout);
    return 4;
}

void row(double t, const std::vector<double>& x, int nx, const std::vector<double>& y, int ny) {
    std::string line = num(t);
    for (int i = 0; i < nx; ++i) line += "," + num(x[std::size_t(i)]);
    for (int i = 0; i < ny; ++i) line += "," + num(y[std::size_t(i)]);
    out(line);
}

// A usable time to the next discrete update, or none.
bool next_update(double t, double& t_next) {
    double dt[1] = {0.0};
    int err = 0;
    GSI(GSI_DeltaT)(nullptr, dt, &err);
    if (err || !(dt[0] > 0.0) || dt[0] >= 1e9) return false;
    t_next = t + dt[0];
    return true;
}

// The kind the configuration file asks for (its second slot): true for
// Model Exchange. The file is the plug-in's file name with the suffix, in
// the current directory.
bool configured_model_exchange(const std::string& plugin) {
    std::string file = plugin.substr(plugin.find_last_of("/\\") + 1) + "_kovra_master_fmi_plant_info";
    std::ifstream in(file, std::ios::binary);
    unsigned char slot[16] = {};
    if (!in.read(reinterpret_cast<char*>(slot), sizeof slot)) return true;
    const uint32_t kind = uint32_t(slot[8]) | uint32_t(slot[9]) << 8 | uint32_t(slot[10]) << 16 |
                          uint32_t(slot[11]) << 24;
    return kind == 0;
}

// The inputs at t: the last table row at or before t, else the fixed ones.
void inputs_at(const Run& run, double t, std::vector<double>& u) {
    const double tiny = 1e-9 * run.h;
    for (const auto& row : run.table) {
        if (row.first > t + tiny) break;
        for (std::size_t i = 0; i < row.second.size() && i < u.size(); ++i) u[i] = row.second[i];
    }
}

// The first table time after t, or infinity.
double next_input_time(const Run& run, double t) {
    const double tiny = 1e-9 * run.h;
    for (const auto& row : run.table)
        if (row.first > t + tiny) return row.first;
    return INFINITY;
}

int simulate(const Run& run) {
    int err = 0;
    const bool model_exchange = configured_model_exchange(run.plugin);
    GSI(GSI_Initialize)(&err);
    if (err) return stop("Initialize");
    const Counts c = counts();
    if (!run.parameters.empty() || run.order >= 0.0 || run.step >= 0.0) {
        std::vector<double> v(std::size_t(c.np) + 2, 0.0);
        GSI(GSI_GetParameters)(v.data(), &err);
        if (err) return stop("GetParameters");
        for (auto& p : run.parameters)
            if (p.first >= 0 && p.first < c.np) v[std::size_t(p.first)] = p.second;
        int n = c.np;
        if (run.order >= 0.0 || run.step >= 0.0) {
            v[std::size_t(c.np)] = run.step;
            v[std::size_t(c.np) + 1] = run.order;
            n = c.np + 2;
        }
        err = 0;
        GSI(GSI_SetParameters)(n, v.data(), &err);
        if (err) return stop("SetParameters");
    }
    std::vector<double> u(at_least_one(c.nu), 0.0), x(at_least_one(c.nx), 0.0), y(at_least_one(c.ny), 0.0);
    for (std::size_t i = 0; i < run.u.size() && i < u.size(); ++i) u[i] = run.u[i];
    inputs_at(run, 0.0, u);
    GSI(GSI_InitializeFMU_PART1)(nullptr, u.data(), &err);
    if (err) return stop("PART1");
    double t = 0.0;
    GSI(GSI_InitializeFMU_PART2)(t, &err);
    if (err) return stop("PART2");
    GSI(GSI_GetX)(x.data(), &err);
    if (err) return stop("GetX");
    const double tiny = 1e-9 * run.h;

    if (!model_exchange) {
        // Co-Simulation: one step per communication point.
        GSI(GSI_GetY)(t, u.data(), x.data(), y.data(), &err);
        if (err) return stop("GetY");
        row(t, x, 0, y, c.ny);
        double dt[1] = {0.0};
        GSI(GSI_DeltaT)(nullptr, dt, &err);
        if (!(dt[0] > 0.0)) return stop("DeltaT");
        for (long k = 0; t < run.t_end - tiny; ++k) {
            inputs_at(run, t, u);
            GSI(GSI_GetDiscY)(t, u.data(), x.data(), y.data(), &err);
            if (err) return stop("GetDiscY");
            t = double(k + 1) * dt[0];
            row(t, x, 0, y, c.ny);
        }
        GSI(GSI_Terminate)(&err);
        return 0;
    }

    // Model Exchange: fixed-step RK4; events at the accepted points.
    GSI(GSI_GetY)(t, u.data(), x.data(), y.data(), &err);
    if (err) return stop("GetY");
    row(t, x, c.nx, y, c.ny);
    double t_next = 0.0;
    bool has_next = next_update(t, t_next);
    const std::size_t nx = std::size_t(c.nx);
    std::vector<double> k1(at_least_one(c.nx)), k2(k1), k3(k1), k4(k1), stage(k1);
    auto derivative = [&](double ts, const std::vector<double>& xs, std::vector<double>& k) {
        GSI(GSI_GetDX)(ts, u.data(), xs.data(), k.data(), &err);
        return err == 0;
    };
    while (t < run.t_end - tiny) {
        double trigger[1] = {0.0};
        GSI(GSI_GetSensorTrigger)(nullptr, trigger, &err);
        if (trigger[0] > 0.0) {
            int action = 0;
            GSI(GSI_GetUserAction)(nullptr, &action, &err);
            if (action == 1) {
                GSI(GSI_GetX)(x.data(), &err);
                if (err) return stop("GetX");
                out("RESTART " + num(t));
            }
        }
        // To the next point of the grid of h, the end, an input time or the
        // next discrete update, whichever comes first.
        double h = (std::floor((t + tiny) / run.h) + 1.0) * run.h - t;
        if (t + h > run.t_end) h = run.t_end - t;
        const double t_input = next_input_time(run, t);
        if (t_input < t + h - tiny) h = t_input - t;
        const bool to_update = has_next && t_next < t + h + tiny;
        if (to_update) h = t_next - t;
        if (nx > 0) {
            if (!derivative(t, x, k1)) return stop("GetDX");
            for (std::size_t i = 0; i < nx; ++i) stage[i] = x[i] + 0.5 * h * k1[i];
            if (!derivative(t + 0.5 * h, stage, k2)) return stop("GetDX");
            for (std::size_t i = 0; i < nx; ++i) stage[i] = x[i] + 0.5 * h * k2[i];
            if (!derivative(t + 0.5 * h, stage, k3)) return stop("GetDX");
            for (std::size_t i = 0; i < nx; ++i) stage[i] = x[i] + h * k3[i];
            if (!derivative(t + h, stage, k4)) return stop("GetDX");
            for (std::size_t i = 0; i < nx; ++i) x[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        }
        t = to_update ? t_next : t + h;
        if (run.t_end - t < tiny) t = run.t_end;
        inputs_at(run, t, u);
        GSI(GSI_GetY)(t, u.data(), x.data(), y.data(), &err);
        if (err) return stop("GetY");
        if (to_update) {
            GSI(GSI_GetDiscY)(t, u.data(), x.data(), y.data(), &err);
            if (err) return stop("GetDiscY");
        }
        row(t, x, c.nx, y, c.ny);
        has_next = next_update(t, t_next);
    }
    GSI(GSI_Terminate)(&err);
    return 0;
}

bool parse_run(int argc, char** argv, Run& run) {
    if (argc < 5) return false;
    run.plugin = argv[1];
    run.t_end = std::atof(argv[3]);
    run.h = std::atof(argv[4]);
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
        if (key == "u") {
            std::istringstream in(value);
            for (std::string v; std::getline(in, v, ',');) run.u.push_back(std::atof(v.c_str()));
        } else if (key == "input") {
            std::ifstream in(value);
            if (!in) return false;
            std::string line;
            std::getline(in, line);  // the header
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::vector<double> row;
                for (std::string f; std::getline(fields, f, ',');) row.push_back(std::atof(f.c_str()));
                if (row.empty()) continue;
                const double time = row.front();
                row.erase(row.begin());
                run.table.emplace_back(time, row);
            }
        } else if (key == "order") {
            run.order = std::atof(value.c_str());
        } else if (key == "step") {
            run.step = std::atof(value.c_str());
        } else if (key.size() > 1 && key[0] == 'p') {
            run.parameters[std::atoi(key.c_str() + 1)] = std::atof(value.c_str());
        } else {
            return false;
        }
    }
    return run.h > 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool simulating = argc >= 3 && std::string(argv[2]) == "--simulate";
    Run run;
    if (argc < 2 || (!simulating && argc > 3) || (simulating && !parse_run(argc, argv, run))) {
        std::fprintf(stderr, "usage: %s <plug-in> [script]\n       %s <plug-in> --simulate <t_end> <h> [u=v,...]"
                             " [p<i>=v ...] [order=k] [step=s]\n", argv[0], argv[0]);
        return 2;
    }
    solverhost::die_quietly_on_faults();
    std::string error;
    g_plugin = solverhost::load_plugin(argv[1], error);
    if (!g_plugin) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    if (!resolve_exports()) return 2;
    if (simulating) return simulate(run);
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
