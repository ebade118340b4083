// The plug-in's configuration file (<plug-in file>_kovra_master_fmi_plant_info)
// as outside input: any bytes read through read_master_config.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "master_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string file = fuzzfiles::write_input("plant_info", data, size);
    double step = 0;
    char name[201];
    std::memset(name, 'x', sizeof name);
    std::string path;
    int visibility = -1, order = -1;
    char kind[3] = {0, 0, 0};
    if (olvane::read_master_config(file.c_str(), &step, name, &path, &visibility, kind, &order) == 0) {
        // What a read stores must be whole texts.
        if (std::strlen(name) > 200 || std::strlen(kind) != 2 || (visibility != 0 && visibility != 1))
            __builtin_trap();
    }
    return 0;
}
