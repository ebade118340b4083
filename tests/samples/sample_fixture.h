// A loaded unit per test, with the counting allocator checked at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sample_unit.h"

namespace samples {

#ifdef _WIN32
constexpr bool kUnpack = false;
#else
constexpr bool kUnpack = true;
#endif

class SampleTest : public ::testing::TestWithParam<UnitInfo> {
protected:
    void SetUp() override {
        files_ = locate(GetParam(), kUnpack);
        binary_ = std::make_unique<Binary>(files_.binary);
        ASSERT_TRUE(binary_->library.loaded()) << files_.binary << ": " << binary_->library.error();
        ASSERT_EQ(binary_->missing, "");
        live_ = testmaster::Allocations::live();
        badFrees_ = testmaster::Allocations::badFrees();
    }
    void TearDown() override {
        EXPECT_EQ(testmaster::Allocations::live(), live_) << "blocks left behind";
        EXPECT_EQ(testmaster::Allocations::badFrees(), badFrees_);
    }
    const UnitInfo& u() const { return GetParam(); }
    const Binary& fmi() const { return *binary_; }
    // The lag of Sorvel_ondesign and Command_Sorvel diverges with its start
    // values under the fixed 0.001 Euler sub-step (T = r[36]/r[35] = 1e-4);
    // vr 35 = 100 gives T = 1e-3, which an importer sets as a parameter.
    void stabilize(Session& s) const {
        if (u().unstableAtStart) {
            ASSERT_EQ(s.set(u().lagDivisor, 100), fmi2OK);
        }
    }

    UnitFiles files_;
    std::unique_ptr<Binary> binary_;
    std::size_t live_ = 0, badFrees_ = 0;
};

inline void PrintTo(const UnitInfo& u, std::ostream* os) { *os << u.id; }

inline std::string unitName(const ::testing::TestParamInfo<UnitInfo>& info) {
    return info.param.id;
}

}  // namespace samples
