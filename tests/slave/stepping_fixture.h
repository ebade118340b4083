// The slave core on the fake solver link: an instance of a packed model and
// a started plant run, as exit-initialization leaves it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_kei.h"
#include "fmu2_model.h"
#include "plant_run.h"
#include "slave_fixture.h"
#include "test_master.h"

namespace slavetest {

class SteppingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakekei::Reset();
        liveBefore_ = testmaster::Allocations::live();
    }
    void TearDown() override {
        if (c_) fmi_free_instance(c_);
        c_ = nullptr;
        EXPECT_EQ(testmaster::Allocations::live(), liveBefore_);
        EXPECT_EQ(testmaster::Allocations::badFrees(), 0u);
    }
    fmi2Component Instantiate(const std::string& modelInfo = SteppingModelInfo()) {
        trees_.emplace_back(new FmuTree(modelInfo));
        c_ = fmi_instantiate("car", fmi2CoSimulation, kGuid,
                             testmaster::fileUri(trees_.back()->resources()).c_str(), m_.callbacks(),
                             fmi2False, fmi2False);
        return c_;
    }
    void SetInputs(double u0, double u1) {
        const double u[] = {u0, u1};
        ASSERT_EQ(fmi_set_real(c_, kInputVrs, 2, u), fmi2OK);
    }
    double InstanceTime() const {
        double t = -1;
        EXPECT_EQ(fmi_get_real_status(c_, fmi2LastSuccessfulTime, &t), fmi2OK);
        return t;
    }
    void Free() {
        fmi_free_instance(c_);
        c_ = nullptr;
    }
    // Reports of the given category.
    int Reports(const char* category) const {
        int n = 0;
        for (const auto& r : m_.logs()) n += r.category == category;
        return n;
    }

    testmaster::Master m_;
    std::vector<std::unique_ptr<FmuTree>> trees_;
    fmi2Component c_ = nullptr;
    std::size_t liveBefore_ = 0;
};

// The fake's outputs for the inputs the tests set.
inline std::vector<double> PlantOutputs(double t, double u0, double u1) {
    return {fakekei::Output(0, t, {u0, u1}), fakekei::Output(1, t, {u0, u1})};
}

}  // namespace slavetest
