#include "test_master.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace testmaster {

namespace {

// Shared allocator state, read or written only while mutex is held; live maps each block still
// handed out to the byte count requested for it.
struct AllocState {
    std::mutex mutex;
    std::map<void*, std::size_t> live;
    std::size_t allocated = 0;
    std::size_t badFrees = 0;
    std::size_t failAt = 0;  // 0: never
};

AllocState& allocState() {
    static AllocState* s = new AllocState;  // outlives every static destructor
    return *s;
}

}  // namespace

std::size_t Allocations::live() {
    std::lock_guard<std::mutex> lock(allocState().mutex);
    return allocState().live.size();
}
std::size_t Allocations::allocated() {
    std::lock_guard<std::mutex> lock(allocState().mutex);
    return allocState().allocated;
}
std::size_t Allocations::badFrees() {
    std::lock_guard<std::mutex> lock(allocState().mutex);
    return allocState().badFrees;
}
std::size_t Allocations::liveBytes() {
    std::lock_guard<std::mutex> lock(allocState().mutex);
    std::size_t n = 0;
    for (const auto& b : allocState().live) n += b.second;
    return n;
}
// Clears the counters and any pending failure but keeps the live registry, so blocks handed out
// earlier still count as live and can still be freed.
void Allocations::reset() {
    std::lock_guard<std::mutex> lock(allocState().mutex);
    allocState().allocated = 0;
    allocState().badFrees = 0;
    allocState().failAt = 0;
}
void Allocations::failAt(std::size_t n) {
    std::lock_guard<std::mutex> lock(allocState().mutex);
    allocState().failAt = n;
}

void* countingAllocate(std::size_t nobj, std::size_t size) {
    AllocState& s = allocState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // With failAt(2): the first call counts down to 1 and allocates, the second counts down to 0
    // and returns NULL without counting, and failAt then stays 0, so later calls succeed.
    if (s.failAt != 0 && --s.failAt == 0) return nullptr;
    // calloc(0, x) may give NULL or a unique block; hand out a real block always.
    void* p = std::calloc(nobj == 0 ? 1 : nobj, size == 0 ? 1 : size);
    if (p) {
        s.live[p] = nobj * size;
        ++s.allocated;
    }
    return p;
}

void countingFree(void* obj) {
    if (!obj) return;
    AllocState& s = allocState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(obj);
    if (it == s.live.end()) {
        ++s.badFrees;  // never handed out, or freed twice: do not touch it
        return;
    }
    s.live.erase(it);
    std::free(obj);
}

Master::Master() {
    callbacks_.logger = &Master::logger;
    callbacks_.allocateMemory = &countingAllocate;
    callbacks_.freeMemory = &countingFree;
    callbacks_.stepFinished = nullptr;
    callbacks_.componentEnvironment = this;
}

// Formats in two vsnprintf passes: the first, into no buffer, measures the length and consumes ap,
// so the second pass uses the copy ap2. An empty result or a failing format leaves text empty, and
// NULL strings are recorded as "(null)".
void Master::logger(fmi2ComponentEnvironment env, fmi2String instanceName, fmi2Status status,
                    fmi2String category, fmi2String message, ...) {
    LogRecord r;
    r.env = env;
    r.instance = instanceName ? instanceName : "(null)";
    r.status = status;
    r.category = category ? category : "(null)";
    if (message) {
        va_list ap;
        va_start(ap, message);
        va_list ap2;
        va_copy(ap2, ap);
        int n = std::vsnprintf(nullptr, 0, message, ap);
        va_end(ap);
        if (n > 0) {
            std::vector<char> buf(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(buf.data(), buf.size(), message, ap2);
            r.text.assign(buf.data(), static_cast<std::size_t>(n));
        }
        va_end(ap2);
    } else {
        r.text = "(null)";
    }
    // env must be the Master whose callbacks carried this call; any other pointer is cast to a
    // Master all the same.
    static_cast<Master*>(env)->logs_.push_back(std::move(r));
}

std::string Master::allLogs() const {
    std::string s;
    for (const auto& r : logs_) s += "[" + r.category + "] " + r.text + "\n";
    return s;
}

TempDir::TempDir() {
    // The counter keeps names apart within this process even when random_device repeats a value;
    // create_directory fails on an existing name, so a clash just costs an attempt, and after 100
    // failures the process aborts.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "kovra-test-" << std::hex << rd() << "-" << counter++;
        std::filesystem::path p = std::filesystem::temp_directory_path() / name.str();
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

namespace {
bool standIn(long pid) {
    return processRunning(pid, "kovra_solver_standin") || processRunning(pid, "kovra_daemon");
}
}  // namespace

void endJournalledProcesses(const std::filesystem::path& journal) {
    std::error_code ec;
    if (!std::filesystem::exists(journal, ec)) return;
    std::istringstream in(readFile(journal));
    std::string line;
    std::vector<long> ended;
    while (std::getline(in, line)) {
        const std::size_t blank = line.find(' ');
        // Only lines of the form "<pid> START..." are taken; the id is the text before the first
        // blank.
        if (blank == std::string::npos || line.compare(blank + 1, 5, "START") != 0) continue;
        const long pid = std::atol(line.substr(0, blank).c_str());
        // By its program too: an id the system gave to another since is left.
        if (pid <= 0 || pid == thisProcess() || !standIn(pid)) continue;
        endProcess(pid);
        ended.push_back(pid);
    }
    // Not children of this process: their end is seen, not waited for.
    for (long pid : ended)
        for (int i = 0; i < 250 && standIn(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string fileUri(const std::filesystem::path& p) {
    std::string s = p.generic_string();
#ifdef _WIN32
    s = nativePath(p);
    for (char& c : s)
        if (c == '\\') c = '/';
    return "file:///" + s;
#else
    return "file://" + s;
#endif
}

void writeFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

bool waitFor(const std::function<bool()>& done) {
    // 200 checks 25 ms apart, about 5 s, then one last check whose answer is returned.
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

}  // namespace testmaster
