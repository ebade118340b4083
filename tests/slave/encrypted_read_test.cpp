// Encrypted model files read through the stand-in decryption library,
// loaded by the loader from the folder OZR_USER_PLUGIN_DIR names.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmu_units.h"
#include "standin_cipher.h"
#include "test_master.h"

using testmaster::CaptureFd;

namespace {

// The comment, UNITS/ and its four entries make the six lines decrypted before the units are
// found; END is not read then, while a read that finds nothing decrypts all seven lines.
const char* const kStatement = "! encrypted car\nUNITS/\n, FORCE = KNEWTON\n, MASS = TONNE\n"
                               ", LENGTH = MILLIMETER\n, TIME = MILLISECOND\nEND\n";
const int kLinesRead = 6;
// Factors to SI in the order force, mass, length and time: KNEWTON and TONNE give 1000, MILLIMETER
// and MILLISECOND give 0.001.
const double kFactors[4] = {1000.0, 1000.0, 0.001, 0.001};

class EncryptedRead : public ::testing::Test {
protected:
    // Only the encrypted file exists, named as the plain path with "e" appended; the fault mode is
    // cleared so each test sets its own.
    void SetUp() override {
        log_ = (dir_.path() / "hooks.log").string();
        testmaster::setEnv("ENCRYPT_STANDIN_LOG", log_.c_str());
        testmaster::setEnv("ENCRYPT_STANDIN_FAULT", nullptr);
        testmaster::setEnv("OZR_USER_PLUGIN_DIR", testmaster::nativePath(ENCRYPT_STANDIN_DIR).c_str());
        plain_ = (dir_.path() / "car.kvd").string();
        testmaster::writeFile(plain_ + "e", Encrypted(kStatement));
    }
    // Returns "" when the log was never written, meaning the library was never initialised.
    std::string hooks() const {
        std::error_code ec;
        return std::filesystem::exists(log_, ec) ? testmaster::readFile(log_) : "";
    }
    // path_ is reset to the plain name on each call, because the reader replaces it with the file
    // it actually opened.
    int read(double factors[4], std::string* said = nullptr) {
        path_ = plain_;
        CaptureFd err(2);
        const int result = getModelUnitsConversion2SI(path_, factors);
        const std::string text = err.finish();
        if (said) *said = text;
        return result;
    }
    testmaster::TempDir dir_;
    std::string log_, plain_, path_;
};

// One read must initialise once and end after six decrypted lines, then leave both global pointers
// cleared.
TEST_F(EncryptedRead, EveryLineDecryptedAndTheLibraryReleased) {
    double factors[4] = {0, 0, 0, 0};
    std::string said;
    ASSERT_EQ(read(factors, &said), 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(path_, plain_ + "e");
    for (int q = 0; q < 4; ++q) EXPECT_EQ(factors[q], kFactors[q]) << q;
    EXPECT_EQ(hooks(), "init\nterm calls=" + std::to_string(kLinesRead) + "\n");
    EXPECT_EQ(g_decryption.kovra_encrypt_wrapper_ptr, nullptr);
    EXPECT_EQ(g_decryption.kovra_decrypt, nullptr);
}

TEST_F(EncryptedRead, HookLoadsDecryptsAndReleases) {
    encrypt_wrapper_unload();  // nothing loaded: nothing happens
    EXPECT_EQ(hooks(), "");
    ASSERT_NE(kovra_encrypt_wrapper_load(), nullptr);
    ASSERT_NE(g_decryption.kovra_decrypt, nullptr);
    // The buffer is zero-filled, so the copied cipher text ends with a terminator.
    std::vector<char> line(lex_buff_size, '\0');
    const std::string cipher = Encrypted("UNITS/\n");
    std::copy(cipher.begin(), cipher.end(), line.begin());
    // Decrypts in place; the test then expects the plain line in the same buffer.
    decrypt_line(line.data());
    EXPECT_STREQ(line.data(), "UNITS/\n");
    encrypt_wrapper_unload();
    EXPECT_EQ(g_decryption.kovra_encrypt_wrapper_ptr, nullptr);
    EXPECT_EQ(g_decryption.kovra_decrypt, nullptr);
    EXPECT_EQ(hooks(), "init\nterm calls=1\n");
}

// Each read loads and releases the library on its own, so the log holds two init and term pairs.
TEST_F(EncryptedRead, TwoReadsLoadTwice) {
    double factors[4];
    ASSERT_EQ(read(factors), 0);
    ASSERT_EQ(read(factors), 0);
    const std::string once = "init\nterm calls=" + std::to_string(kLinesRead) + "\n";
    EXPECT_EQ(hooks(), once + once);
}

// The plain file is read directly; SEC gives the factor 1.0, and the library is never initialised.
TEST_F(EncryptedRead, PlainFileNeverLoadsTheLibrary) {
    testmaster::writeFile(plain_, "UNITS/\n, FORCE = N\n, MASS = KG\n, LENGTH = M\n, TIME = SEC\n");
    double factors[4];
    ASSERT_EQ(read(factors), 0);
    EXPECT_EQ(path_, plain_);
    EXPECT_EQ(factors[2], 1.0);
    EXPECT_EQ(hooks(), "");
}

TEST_F(EncryptedRead, LongPlainLinesAreCutToTheLineBuffer) {
    // 5000 bytes for every line: the unit texts keep their start.
    testmaster::setEnv("ENCRYPT_STANDIN_FAULT", "long");
    double factors[4] = {0, 0, 0, 0};
    std::string said;
    ASSERT_EQ(read(factors, &said), 0);
    EXPECT_EQ(said, "");
    for (int q = 0; q < 4; ++q) EXPECT_EQ(factors[q], kFactors[q]) << q;
    EXPECT_EQ(hooks(), "init\nterm calls=" + std::to_string(kLinesRead) + "\n");
}

TEST_F(EncryptedRead, LongCipherLinesAreReadWhole) {
    // A comment of 1500 characters is 3000 characters of cipher text.
    testmaster::writeFile(plain_ + "e", Encrypted("!" + std::string(1500, 'c') + "\n" + kStatement));
    double factors[4] = {0, 0, 0, 0};
    ASSERT_EQ(read(factors), 0);
    for (int q = 0; q < 4; ++q) EXPECT_EQ(factors[q], kFactors[q]) << q;
    EXPECT_EQ(hooks(), "init\nterm calls=" + std::to_string(kLinesRead + 1) + "\n");
}

class EncryptedReadFault : public EncryptedRead, public ::testing::WithParamInterface<const char*> {};

TEST_P(EncryptedReadFault, NothingCopiedFromABadAnswer) {
    testmaster::setEnv("ENCRYPT_STANDIN_FAULT", GetParam());
    double factors[4] = {0, 0, 0, 0};
    std::string said;
    ASSERT_EQ(read(factors, &said), 0);
    // Every line came back empty: no statement.
    const std::string none = "Warning: Unrecognized Type of unitName (null) : no conversion applied";
    EXPECT_EQ(said, none + none + none + none);
    for (int q = 0; q < 4; ++q) EXPECT_EQ(factors[q], 1.0) << q;
    EXPECT_EQ(hooks(), "init\nterm calls=7\n") << "the whole file was read";
}

INSTANTIATE_TEST_SUITE_P(Modes, EncryptedReadFault, ::testing::Values("null_plain", "negative"));

TEST_F(EncryptedRead, MissingLibraryFailsTheRead) {
    // Without the plugin folder the read returns -1, and the factors are left untouched.
    testmaster::setEnv("OZR_USER_PLUGIN_DIR", nullptr);
    double factors[4] = {-1, -1, -1, -1};
    std::string said;
    EXPECT_EQ(read(factors, &said), -1);
    EXPECT_NE(said.find("The user library \"encrypt_wrapper\" could not be located."),
              std::string::npos)
        << said;
    EXPECT_EQ(factors[0], -1);
    EXPECT_EQ(g_decryption.kovra_encrypt_wrapper_ptr, nullptr);
    EXPECT_EQ(g_decryption.kovra_decrypt, nullptr);
}

TEST_F(EncryptedRead, LibraryWithoutTheFunctionFailsTheRead) {
    testmaster::setEnv("OZR_USER_PLUGIN_DIR",
                       testmaster::nativePath(ENCRYPT_STANDIN_NOSYM_DIR).c_str());
    double factors[4] = {-1, -1, -1, -1};
    std::string said;
    EXPECT_EQ(read(factors, &said), -1);
    EXPECT_EQ(said,
              "ERROR: The decryption library \"encrypt_wrapper\" has no function "
              "\"kovra_decrypt\".\n");
    EXPECT_EQ(factors[0], -1);
    // The library is loaded and released even though its function is missing, so term follows init
    // with zero calls.
    EXPECT_EQ(hooks(), "init\nterm calls=0\n") << "loaded once and released";
    EXPECT_EQ(g_decryption.kovra_encrypt_wrapper_ptr, nullptr);
    EXPECT_EQ(g_decryption.kovra_decrypt, nullptr);
}

}  // namespace
