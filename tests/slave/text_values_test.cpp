/*
 * Checks the slave's text readers: integer and real parsing, bounded copying into fixed fields,
 * and reading model information reals under a comma-decimal locale. The locale test builds that
 * locale with localedef in a temporary directory and points LOCPATH at it. If setlocale still
 * fails, the test prints why on standard error and skips.
 */
#include "text_values.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "fmu2_model.h"
#include "slave_fixture.h"
#include "test_master.h"

namespace {

TEST(SlaveTextValues, DecimalIntegers) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"42", 42}, {"  -7", -7}, {"+3x", 3}, {"", 0}, {"x1", 0}, {" 12 34", 12},
                 {"2147483647", 2147483647}, {"99999999999", 2147483647},
                 {"-2147483648", -2147483647 - 1}, {"-99999999999", -2147483647 - 1}};
    // Leading blanks and a sign are accepted, and reading stops at the first non-digit. Text with
    // no leading digit gives 0, and values past the int range clamp to its limits: "99999999999"
    // gives 2147483647.
    for (const auto& k : cases) EXPECT_EQ(ReadDecimal(k.text), k.value) << k.text;
}

TEST(SlaveTextValues, RealsAreDoubles) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"0.1", 0.1}, {" -2.5e3", -2500.0}, {"+1.25", 1.25}, {"3,5", 3.0},
                 {"", 0.0}, {"abc", 0.0}, {"1e999", 0.0}, {"7.", 7.0}};
    // A comma ends the number here, so "3,5" reads as 3.0. An overflowing "1e999" is expected as
    // 0.0, not infinity.
    for (const auto& k : cases) EXPECT_EQ(ReadReal(k.text), k.value) << k.text;
}

TEST(SlaveTextValues, CopyIsBoundedAndTerminated) {
    char field[4] = {'x', 'x', 'x', 'x'};
    // With size 4, three characters fit before the terminator, so "abcdef" becomes "abc". A null
    // source gives an empty string.
    CopyText(field, sizeof field, "abcdef");
    EXPECT_STREQ(field, "abc");
    CopyText(field, sizeof field, nullptr);
    EXPECT_STREQ(field, "");
}

#ifndef _WIN32
// A comma-decimal locale must not change what the model information says.
TEST(SlaveTextValues, ModelInfoRealsIgnoreTheProcessLocale) {
    testmaster::TempDir locales;
    const std::filesystem::path log = locales.path() / "localedef.log";
    std::string cmd = "localedef -i de_DE -f UTF-8 " + locales.path().string() + "/de_DE.UTF-8 >" +
                      log.string() + " 2>&1";
    int status = std::system(cmd.c_str());
    testmaster::setEnv("LOCPATH", locales.path().c_str());
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        // Said on standard error too, so a run that shows only failures still tells.
        std::string said = testmaster::readFile(log);
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        // The exit status is meaningful only after a normal exit; any other end reports -1.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::string why = "SKIPPED: the comma-decimal locale de_DE.UTF-8 cannot be built here "
                          "(localedef, from the locales package, exit status " +
                          std::to_string(code) + ": " + said +
                          "); reading reals under a comma-decimal locale is NOT checked.";
        std::fprintf(stderr, "%s\n", why.c_str());
        GTEST_SKIP() << why;
    }
    // Proves the comma locale is active, so a reader that followed the locale would fail the
    // checks below.
    ASSERT_EQ(std::strtod("0,5", nullptr), 0.5) << "the comma locale is active";

    EXPECT_EQ(ReadReal("0.1"), 0.1);
    testmaster::Master m;
    slavetest::FmuTree tree(slavetest::ValidModelInfo());
    std::string location = testmaster::fileUri(tree.resources());
    auto* c = static_cast<FmuInstance*>(fmi_instantiate("car", fmi2CoSimulation, slavetest::kGuid,
                                                        location.c_str(), m.callbacks(), 0, 0));
    ASSERT_NE(c, nullptr) << m.allLogs();
    EXPECT_EQ(c->reals[3].value->real, 0.1);
    fmi_free_instance(c);
    // Restores the C locale so later tests in this process parse with a dot again.
    std::setlocale(LC_ALL, "C");
}
#endif

}  // namespace
