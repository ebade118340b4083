/*
 * Builds the on-disk fixtures the slave tests instantiate from. It provides a GUID, a
 * modelInfo.xml template, and Edit, which patches one piece of such text. FmuTree lays out a
 * temporary model root named demo_car with resources/modelInfo.xml and, when asked, a copy of the
 * slave binary under the platform's binaries folder. A test takes a template, optionally runs it
 * through Edit for a variant, and hands the result to FmuTree. The tree's resources directory, as
 * a file URI, then becomes the instantiation location.
 */
#include "slave_fixture.h"

#include <gtest/gtest.h>

namespace slavetest {

// The same text as the guid attribute in both modelInfo templates; tests pass it as the GUID
// argument of fmi_instantiate.
const char* const kGuid = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";

// Integer and boolean parameters sit in GeneralParams, while the four ModelParams carry
// PARAMETER_VARIABLE or PROPERTY_FILE descriptions. Only animation has an RTA: description here.
std::string ValidModelInfo() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<ModelInfo>
  <fmiInformation fmiVersion="2.0" guid="{8c4e810f-3df3-4a00-8276-176fa3c9f000}" modelIdentifier="demo_car" product="Kovra Brenn 2022.4"/>
  <VendorSpecificInfo>
    <ExportDir windows_name="" linux_name="/opt/kovra/2022.4"/>
    <Alias name="kovra2022"/>
    <AppDir name="/srv/kovra/app"/>
    <UserExe name=""/>
    <InitCommands number="1" commands="integrator/error=1e-4"/>
    <AssemblyFile name="demo_car_asy" variant="base"/>
    <EventSet name="lane_change" file="lane_change.xml"/>
  </VendorSpecificInfo>
  <Inputs number="2" id="11,12" vr="0,1" names="steer,throttle"/>
  <PInput id="3"/>
  <Outputs number="1" id="21" vr="2" names="speed"/>
  <POutput id="4"/>
  <ModelCounts number="4" value="4,8,6,2" names="reals,integers,booleans,strings"/>
  <Parameters>
    <GeneralParams>
      <Param datatype="integer" vr="0" name="output_rate" description="results every n-th step" value="2"/>
      <Param datatype="integer" vr="1" name="solver_selection" description="" value="2"/>
      <Param datatype="integer" vr="2" name="communication_mode" description="" value="1"/>
      <Param datatype="integer" vr="3" name="communication_scale" description="" value="1"/>
      <Param datatype="integer" vr="4" name="input_interpolation_order" description="" value="0"/>
      <Param datatype="integer" vr="5" name="output_extrapolation_order" description="" value="1"/>
      <Param datatype="boolean" vr="0" name="initial_static_analysis" description="" value="true"/>
      <Param datatype="boolean" vr="1" name="animation" description="RTA:ANIMATION" value="true"/>
      <Param datatype="string" vr="0" name="kovra_hostname" description="" value="127.0.0.1:30001"/>
    </GeneralParams>
    <ModelParams>
      <Param datatype="real" vr="3" name="mass" description="PARAMETER_VARIABLE:.demo_car.mass" value="0.1"/>
      <Param datatype="integer" vr="6" name="gear" description="PARAMETER_VARIABLE:.demo_car.gear" value="3"/>
      <Param datatype="boolean" vr="4" name="abs" description="PARAMETER_VARIABLE:.demo_car.abs" value="TRUE"/>
      <Param datatype="string" vr="1" name="road" description="PROPERTY_FILE:.demo_car.road" value="flat.rdf"/>
    </ModelParams>
  </Parameters>
</ModelInfo>
)";
}

// Replaces only the first match, so Edit("abcabc", "b", "X") gives "aXcabc". A missing `from` is
// recorded with a non-fatal EXPECT, and the document comes back unchanged, so the calling test
// goes on with the unedited text and fails on its own checks too.
std::string Edit(const std::string& doc, const std::string& from, const std::string& to) {
    std::size_t at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture text not found: " << from;
    if (at == std::string::npos) return doc;
    return doc.substr(0, at) + to + doc.substr(at + from.size());
}

// The root is <tempdir>/demo_car, a fixed name matching the modelIdentifier of the templates.
// modelInfo.xml is written under resources() before anything else, so a tree without a binary is
// just that one file.
FmuTree::FmuTree(const std::string& modelInfo, bool withBinary) {
    root_ = dir_.path() / "demo_car";
    testmaster::writeFile(resources() / "modelInfo.xml", modelInfo);
    if (withBinary) {
#ifdef _WIN32
        binary_ = root_ / "binaries" / "win64" / "demo_car.dll";
#else
        // The binary keeps the model identifier as its file name, with the platform's library
        // suffix. The parent folders are created first because copy_file does not create them.
        binary_ = root_ / "binaries" / "linux64" / "demo_car.so";
#endif
        std::filesystem::create_directories(binary_.parent_path());
        std::filesystem::copy_file(TRUSK_BINARY, binary_);
    }
}

}  // namespace slavetest
