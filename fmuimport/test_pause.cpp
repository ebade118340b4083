/*
 * Test hooks driven by environment variables. pause_for_tests holds a load at a named point until
 * a go file appears, and turn_wait_for_tests may shorten a wait bound. When its variable is unset,
 * or names another point, each returns at once without effect.
 */
#include "test_pause.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform.h"

namespace fs = std::filesystem;

namespace fmuimport {

void pause_for_tests(const char* point) {
    const char* wanted = std::getenv("KOVRA_IMPORT_TEST_PAUSE");
    if (!wanted || std::strcmp(wanted, point) != 0) return;
    const fs::path go = std::string(point) + ".go";
    std::error_code ec;
    // A go file already present means the test has released this point, so no pause happens.
    if (fs::exists(go, ec)) return;
    // Whole or not at all: the test reads the id as soon as the file is there.
    const std::string id = std::to_string(platform::process_id());
    const fs::path paused = std::string(point) + ".paused", part = paused.string() + "-" + id;
    // Written under a name with the id, then renamed. If writing or closing fails, no .paused file
    // appears, but the wait below still runs.
    if (std::FILE* f = std::fopen(part.string().c_str(), "wb")) {
        const bool written = std::fputs(id.c_str(), f) >= 0;
        if (std::fclose(f) == 0 && written) fs::rename(part, paused, ec);
    }
    // 12000 checks 10 ms apart bound the wait to about two minutes.
    for (int i = 0; i < 12000 && !fs::exists(go, ec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::chrono::seconds turn_wait_for_tests(std::chrono::seconds bound) {
    const char* wanted = std::getenv("KOVRA_IMPORT_TEST_TURN_WAIT");
    if (!wanted) return bound;
    char* end = nullptr;
    const long seconds = std::strtol(wanted, &end, 10);
    // Only a whole positive number below the bound is taken: with bound 60, "5" gives 5 s, while
    // "90", "0" or "5s" give 60.
    return end != wanted && *end == '\0' && seconds > 0 && seconds < bound.count() ? std::chrono::seconds(seconds)
                                                                                   : bound;
}

}  // namespace fmuimport
