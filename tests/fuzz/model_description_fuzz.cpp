// An imported FMU's modelDescription.xml as outside input: the version probe
// and the full read of the import layer, each on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "model_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string file = fuzzfiles::write_input("modelDescription.xml", data, size);
    (void)fmuimport::read_fmi_version(file);
    fmuimport::ModelDescription md;
    std::string error;
    if (!fmuimport::parse_model_description(file, md, error) && error.empty()) __builtin_trap();
    return 0;
}
