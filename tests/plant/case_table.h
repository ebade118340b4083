// Table-driven tests: each case carries its name, which names its test.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace casetable {

template <class Case>
std::string name(const ::testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

}  // namespace casetable
