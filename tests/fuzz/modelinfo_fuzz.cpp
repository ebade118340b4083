// modelInfo.xml as outside input: the document is the FMU's resources/
// modelInfo.xml, read by fmi2Instantiate through the XML reader and its own
// rules; an instance that comes up is freed again. The master's allocator
// refuses blocks beyond 64 MiB, as a master short of memory would: huge
// declared counts take the out-of-memory path instead of the fuzzer's limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "fmi2Functions.h"
#include "fmu2_model.h"
#include "fuzz_files.h"

namespace {

const char kGuid[] = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";
const std::size_t kMaxBlock = std::size_t(64) << 20;

void* allocate(std::size_t n, std::size_t size) {
    if (size && n > kMaxBlock / size) return nullptr;
    return std::calloc(n, size);
}

void logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string resources = [] {
        std::string dir = fuzzfiles::scratch_dir() + "/resources";
        mkdir(dir.c_str(), 0700);
        return dir;
    }();
    static const std::string location = "file://" + resources;
    fuzzfiles::write_input("resources/modelInfo.xml", data, size);
    static const fmi2CallbackFunctions functions = {logger, allocate, std::free, nullptr, nullptr};
    fmi2Component c = fmi_instantiate("fuzz", fmi2CoSimulation, kGuid, location.c_str(), &functions,
                                      fmi2False, fmi2False);
    if (c) fmi_free_instance(c);
    return 0;
}
