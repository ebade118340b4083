// Requests that no frame can carry are refused before anything is sent,
// with a text; counts that cannot size a buffer are refused before use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plant_test_util.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace planttest;

namespace {

#if !defined(_WIN32)
// A text of more than 2 GiB that costs 1 MiB of memory: one block of 'a'
// mapped again and again, then a zero byte.
class HugeText {
public:
    // Reserves the whole range without access or backing, fills one 1 MiB memfd block with 'a',
    // and maps that block read-only 2049 times over the reservation. A private page after it holds
    // the terminator. The text is 2049 × 1048576 = 2148532224 bytes, above INT_MAX.
    HugeText() {
        const std::size_t block = 1u << 20;
        const std::size_t blocks = 2049;  // 2 GiB and 1 MiB
        size_ = block * blocks + 4096;
        base_ = static_cast<char*>(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        int fd = memfd_create("huge-text", 0);
        // Any failed step returns early with length_ still 0, so text() gives null and the test's
        // assertion stops it.
        if (base_ == MAP_FAILED || fd < 0 || ftruncate(fd, block) != 0) return;
        char* first = static_cast<char*>(mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        std::memset(first, 'a', block);
        munmap(first, block);
        for (std::size_t i = 0; i < blocks; ++i)
            if (mmap(base_ + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) return;
        close(fd);
        char* tail = static_cast<char*>(mmap(base_ + blocks * block, 4096, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
        if (tail == MAP_FAILED) return;
        tail[0] = '\0';
        length_ = blocks * block;
    }
    // Unmapping the whole reservation also drops every fixed mapping placed inside it.
    ~HugeText() {
        if (base_ != MAP_FAILED) munmap(base_, size_);
    }
    // Null unless the constructor reached its last step.
    const char* text() const { return length_ ? base_ : nullptr; }
    std::size_t length() const { return length_; }

private:
    char* base_ = static_cast<char*>(MAP_FAILED);
    std::size_t size_ = 0;
    std::size_t length_ = 0;
};
#endif

}  // namespace

#if !defined(_WIN32)
TEST(PlantRefusal, TextLongerThanAFrameCarriesIsRefusedNotWrapped) {
    Scene s;
    HugeText huge;
    ASSERT_NE(huge.text(), nullptr);
    // strlen walking the entire mapping proves the zero byte sits right after the last block.
    ASSERT_EQ(std::strlen(huge.text()), huge.length());
    kplant_OpenRun(1);
    // The text plus 17 bytes sizes command 11's frame; the same text as an input name gives 41
    // more for command 3.
    std::string expected = "Refused command 11: its frame of " + std::to_string(huge.length() + 17) +
                           " bytes exceeds the largest plant frame.";
    EXPECT_EQ(Kplant_ExecSolverCmd(huge.text()), 0);
    EXPECT_EQ(errorText(), expected);
    EXPECT_EQ(Kplant_SetOutName(huge.text()), 0);
    EXPECT_NE(errorText().find("Refused command 12: "), std::string::npos);
    char* names[] = {const_cast<char*>(huge.text())};
    EXPECT_EQ(Kplant_SetPlantIO(1, names, nullptr, 0, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(errorText(), "Refused command 3: its frame of " + std::to_string(huge.length() + 41) +
                               " bytes exceeds the largest plant frame.");
}
#endif

TEST(PlantRefusal, CountsTooLargeForAFrameAreRefusedBeforeAnyBuffer) {
    Scene s;
    // Counts are the run's in every mode; set them where no frame is built.
    kplant_OpenRun(3);
    // 300000000 inputs are accepted while no frame is built. The later refusals come from this
    // count alone: 2400000025 is 8 × 300000000 + 25, and 2400000029 is 8 × 300000000 + 29.
    int nIn = 300000000;
    EXPECT_EQ(Kplant_SetPlantIO(nIn, nullptr, nullptr, 1, nullptr, nullptr, 0, 0), 0);  // unbound
    kplant_OpenRun(1);
    double y[1];
    EXPECT_EQ(Kplant_EvalCosim(0, 0, nullptr, y), 0);
    EXPECT_EQ(errorText(), "Refused command 8: its frame of 2400000025 bytes exceeds the largest "
                           "plant frame.");
    int flag;
    EXPECT_EQ(Kplant_UpdateDX_outputftno(0, 0, nullptr, nullptr, y, &flag, 0), 0);
    EXPECT_EQ(errorText(), "Refused command 16: its frame of 2400000029 bytes exceeds the largest "
                           "plant frame.");
    EXPECT_EQ(Kplant_InitSim(nullptr, 0, 0, 0), 0);  // short form: only the send fails
    EXPECT_EQ(errorText(), "Refused command 16: its frame of 2400000029 bytes exceeds the largest "
                           "plant frame.");
}

// A null name at index 1 is reported as "input name 2", counting from 1. A positive output count
// with null ids, and a negative count shown with its value, are both refused.
TEST(PlantRefusal, MissingNamesAndIdsAreRefused) {
    Scene s;
    kplant_OpenRun(1);
    char* names[] = {const_cast<char*>("a"), nullptr};
    EXPECT_EQ(Kplant_SetPlantIO(2, names, nullptr, 0, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(errorText(), "Refused command 3: input name 2 is missing.");
    EXPECT_EQ(Kplant_SetPlantIO(0, nullptr, nullptr, 2, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(errorText(), "Refused command 3: the output ids are missing.");
    EXPECT_EQ(Kplant_SetPlantIO(-3, nullptr, nullptr, 0, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(errorText(), "Refused negative input count -3 in command 3.");
}
