/*
 * Provides the ExitInitTest fixture: a modelInfo.xml with the export folder, alias command and
 * general parameters replaced, shell commands that print or create a file on each platform, and
 * wrappers over an instance's lifecycle. SetUp clears the listed environment variables, records
 * the live allocation count and the working directory, and makes a fake installation and an empty
 * alias output file. TearDown frees any instance left, restores the directory and checks that
 * allocations balance. Instantiate must come before Enter, Exit or the setters, which all use c_.
 */
#include "exit_init_fixture.h"

#include <cstdlib>

#include "fmu2_modelInfo.h"
#include "simwb_path.h"
#include "slave_state.h"


namespace slavetest {

namespace {

// Escapes the characters that could end or break a double-quoted attribute; the apostrophe is
// kept, so cat 'a&b' becomes cat 'a&amp;b'.
std::string XmlAttribute(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

// Cleared in SetUp so that no test inherits these variables from the environment.
const char* const kVariables[] = {"KOVRA_PATH_FOR_FMU", "OZR_KOVRA_FORCE_NTHREAD",
                                  "QEL_KOVRA_THREAD_AFFINITY_SET0", "QEL_KOVRA_THREAD_AFFINITY_SET1",
                                  "QEL_KOVRA_REAL_TIME", "KOVRA_FMU_COMMUNICATION_SCALE"};

}  // namespace

std::string ExitInitModelInfo(const std::string& exportDir, const std::string& alias) {
    std::string doc = ValidModelInfo();
#ifdef _WIN32
    // On Windows the folder goes into windows_name and linux_name is emptied; elsewhere only
    // linux_name is replaced.
    doc = Edit(doc, R"(<ExportDir windows_name="" linux_name="/opt/kovra/2022.4"/>)",
               "<ExportDir windows_name=\"" + XmlAttribute(exportDir) + "\" linux_name=\"\"/>");
#else
    doc = Edit(doc, R"(linux_name="/opt/kovra/2022.4")", "linux_name=\"" + XmlAttribute(exportDir) + "\"");
#endif
    doc = Edit(doc, R"(<Alias name="kovra2022"/>)", "<Alias name=\"" + XmlAttribute(alias) + "\"/>");
    doc = Edit(doc, R"(value="4,8,6,2")", R"(value="4,8,6,6")");
    // Keeps both ModelParams tags but drops everything between them; ValidModelInfo() must hold
    // both tags.
    std::size_t from = doc.find("<ModelParams>");
    std::size_t to = doc.find("</ModelParams>");
    doc = doc.substr(0, from) + "<ModelParams>\n    " + doc.substr(to);
    return Edit(doc, "</GeneralParams>", R"(<Param datatype="integer" vr="7" name="solver_thread_count" description="" value="1"/>
      <Param datatype="boolean" vr="2" name="initial_warmup_analysis" description="" value="false"/>
      <Param datatype="boolean" vr="3" name="solver_thread_stats" description="" value="false"/>
      <Param datatype="boolean" vr="5" name="initialize_inputs_to_zero" description="" value="false"/>
      <Param datatype="string" vr="1" name="kovra_path_for_fmu" description="" value=""/>
      <Param datatype="string" vr="2" name="thread_affinity_set0" description="" value=""/>
      <Param datatype="string" vr="3" name="thread_affinity_set1" description="" value=""/>
      <Param datatype="string" vr="4" name="qel_kovra_realtime" description="" value=""/>
      <Param datatype="real" vr="3" name="initialSpeed" description="" value="10"/>
    </GeneralParams>)");
}

// Used as the alias command, so running the alias prints the alias output file; the quoting
// differs per shell.
std::string PrintFileCommand(const std::filesystem::path& file) {
#ifdef _WIN32
    return "type \"" + testmaster::nativePath(file) + "\"";
#else
    return "cat '" + file.string() + "'";
#endif
}

std::string TouchFileCommand(const std::filesystem::path& file) {
#ifdef _WIN32
    // echo x> creates the file or overwrites it with "x".
    return "echo x> \"" + testmaster::nativePath(file) + "\"";
#else
    return "touch '" + file.string() + "'";
#endif
}

void ExitInitTest::SetUp() {
    fakekei::Reset();
    for (const char* v : kVariables) testmaster::setEnv(v, nullptr);
    // The baseline is taken before any instance exists and is compared in TearDown after Free.
    liveBefore_ = testmaster::Allocations::live();
    startCwd_ = std::filesystem::current_path();
    install_ = MakeInstallation("kovra");
    aliasOutput_ = dir_.path() / "alias_output.txt";
    testmaster::writeFile(aliasOutput_, "");
    // No SimWB on this machine unless a test writes the file.
    simwbConfig_ = dir_.path() / "ccursim.conf";
    SetSimWBConfigFile(simwbConfig_.string());
}

void ExitInitTest::TearDown() {
    // Freed first so that the instance's allocations are released before they are counted.
    if (c_) Free();
    std::filesystem::current_path(startCwd_);
    EXPECT_EQ(testmaster::Allocations::live(), liveBefore_);
    EXPECT_EQ(testmaster::Allocations::badFrees(), 0u);
}

std::filesystem::path ExitInitTest::MakeInstallation(const std::string& name) {
    std::filesystem::path p = dir_.path() / name;
    // The installation holds ozr and common/ozr.bat so the folder is found as an installation on
    // either platform.
    testmaster::writeFile(p / "ozr", "#!/bin/sh\n");
    testmaster::writeFile(p / "common" / "ozr.bat", "@echo off\n");
    return p;
}

fmi2Component ExitInitTest::Instantiate(const std::string& modelInfo, bool visible) {
    // tree_ owns the files, so they outlive the instance; reset drops any earlier tree.
    tree_.reset(new FmuTree(modelInfo));
    c_ = fmi_instantiate("car", fmi2CoSimulation, kGuid, testmaster::fileUri(tree_->resources()).c_str(),
                         m_.callbacks(), visible ? fmi2True : fmi2False, fmi2True);
    return c_;
}

fmi2Component ExitInitTest::Instantiate(bool visible) {
    return Instantiate(ExitInitModelInfo(testmaster::nativePath(install_), PrintFileCommand(aliasOutput_)),
                       visible);
}

fmi2Status ExitInitTest::Enter() {
    // A test that entered initialization mode itself has done so.
    if (static_cast<FmuInstance*>(c_)->state != kStateInstantiated) return fmi2OK;
    return fmi_enter_initialization_mode(c_);
}

fmi2Status ExitInitTest::Exit() {
    // A failed entry returns fmi2Error without calling exit; the exit call's stderr is kept in
    // stderr_.
    if (Enter() != fmi2OK) return fmi2Error;
    testmaster::CaptureFd err(2);
    fmi2Status s = fmi_exit_initialization_mode(c_);
    stderr_ = err.finish();
    return s;
}

void ExitInitTest::SetInteger(fmi2ValueReference r, int v) {
    const fmi2Integer value = v;
    // ASSERT inside a void helper ends only this helper, but still fails the test.
    ASSERT_EQ(fmi_set_integer(c_, &r, 1, &value), fmi2OK);
}

void ExitInitTest::SetBoolean(fmi2ValueReference r, bool v) {
    const fmi2Boolean value = v ? fmi2True : fmi2False;
    ASSERT_EQ(fmi_set_boolean(c_, &r, 1, &value), fmi2OK);
}

void ExitInitTest::SetString(fmi2ValueReference r, const char* v) {
    const fmi2String value = v;
    ASSERT_EQ(fmi_set_string(c_, &r, 1, &value), fmi2OK);
}

void ExitInitTest::Free() {
    fmi_free_instance(c_);
    // c_ is cleared so that TearDown does not free it a second time.
    c_ = nullptr;
}

// Log texts of one category, in log order.
std::vector<std::string> ExitInitTest::Reports(const char* category) const {
    std::vector<std::string> out;
    for (const auto& r : m_.logs())
        if (r.category == category) out.push_back(r.text);
    return out;
}

bool ExitInitTest::Reported(const char* category, const std::string& text) const {
    for (const std::string& t : Reports(category))
        if (t == text) return true;
    return false;
}

std::string ExitInitTest::Cwd() const { return std::filesystem::current_path().string(); }

}  // namespace slavetest
