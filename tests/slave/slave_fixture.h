// Packed-model fixtures for the slave tests: a modelInfo.xml template and FMU
// trees laid out as a master unpacks them.
#pragma once

#include <filesystem>
#include <string>

#include "test_master.h"

namespace slavetest {

extern const char* const kGuid;

// A valid modelInfo.xml of a vehicle model: 4 reals (inputs 0 and 1, output 2,
// a model parameter at 3), 8 integers, 6 booleans, 2 strings.
std::string ValidModelInfo();

// The document with the first occurrence of `from` replaced; fails the test
// when `from` does not occur.
std::string Edit(const std::string& doc, const std::string& from, const std::string& to);

// <root>/resources/modelInfo.xml and, when wanted, the slave binary in
// <root>/binaries/<platform>/<modelIdentifier><suffix>.
class FmuTree {
public:
    explicit FmuTree(const std::string& modelInfo, bool withBinary = false);
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path resources() const { return root_ / "resources"; }
    std::filesystem::path binary() const { return binary_; }

private:
    testmaster::TempDir dir_;
    std::filesystem::path root_;
    std::filesystem::path binary_;
};

}  // namespace slavetest
