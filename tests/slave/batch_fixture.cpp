/*
 * Builds the on-disk model that the batch-run tests use, and the objects that hold it. ModelInfo
 * renders a modelInfo.xml whose optional parts follow ModelOptions. The first Scene constructor
 * writes that file under a temporary <tmp>/m/resources folder; the second uses a resources folder
 * that already exists. Both create an instance through fmi_instantiate and keep the resources
 * folder as the working directory until the Scene is destroyed. Ship, write, read and exists all
 * take paths relative to that folder. Installation copies a launcher and a program into a
 * temporary folder, and WriteScript and Warnings wrap the script writers and the log check that
 * the tests share.
 */
#include "batch_fixture.h"

#include <gtest/gtest.h>

#include "fmu2_modelInfo.h"
#include "fmu_batch.h"

namespace batchtest {

namespace {

const char* const kGuid = "{5b0e7a91-3c2d-4f10-9e57-0d1c2b3a4f60}";

// Maps 0 and 2 to their own product strings and every other value, 1 included, to a third one.
// This follows the ModelOptions numbering of the product type.
const char* ProductText(int product) {
    switch (product) {
    case 0: return "Kovra Plenk 2022.4";
    case 2: return "Kovra Gyrel 2022.4";
    default: return "Kovra Brenn 2022.4";
    }
}

}  // namespace

const char* const kShippedKvd = "! shipped kvd\nUNITS/ FORCE = newton, MASS = kg, LENGTH = mm, TIME = second\n";
const char* const kShippedKcf =
    "! shipped kcf\nstring/1, string=demo_car_events.xml, label=events\n";
const char* const kShippedControlsKcf = "! shipped controls kcf\n";
const char* const kShippedCmd = "! shipped cmd\nmodel create model_name = demo_car\n";
const char* const kShippedAnimation = "[SETTINGS]\nANIMATION = 'OFF'\n";

// Concatenates the XML from fixed raw-string pieces and the option fields. The identifier, event
// set name and file, and both replaced descriptions are inserted as given, without escaping, so
// they must already be valid XML attribute text. The value references set here are the ones the
// enums in the header name, so the tests can address each parameter by its slot.
std::string ModelInfo(const ModelOptions& o) {
    std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<ModelInfo>
  <fmiInformation fmiVersion="2.0" guid=")" + std::string(kGuid) + R"(" modelIdentifier=")" +
                      o.modelIdentifier + R"(" product=")" + ProductText(o.product) + R"("/>
  <VendorSpecificInfo>
    <ExportDir windows_name="" linux_name="/opt/kovra/2022.4"/>
    <AssemblyFile name="demo_car_asy" variant="base"/>
    <EventSet name=")" + o.eventSetName + R"(" file=")" + o.eventSetFile + R"("/>
  </VendorSpecificInfo>
  <Inputs number="1" id="11" vr="10" names="steer"/>
  <Outputs number="1" id="21" vr="11" names="speed"/>
  <ModelCounts number="4" value="12,6,2,6" names="reals,integers,booleans,strings"/>
  <Parameters>
    <GeneralParams>
      <Param datatype="real" vr="0" name="initialSpeed" description="" value="10"/>
)";
    // The animation flag and road_file both take slot 0 of their type. Leaving them out lets a
    // test check a model that lacks either general parameter.
    if (o.declareAnimation)
        doc += std::string(R"(      <Param datatype="boolean" vr="0" name="animation" description="RTA:ANIMATION" value=")") +
               (o.animationStart ? "true" : "false") + "\"/>\n";
    if (o.declareRoadFile)
        doc += R"(      <Param datatype="string" vr="0" name="road_file" description="" value="road.rdf"/>
)";
    doc += "    </GeneralParams>\n";
    // Each model parameter's description carries the tag that the header enums record. Several
    // reals share the HARD_POINT:ground.hp_front description, and wheelbase has a tag but no dot
    // in its name, so a writer has both grouped and lone hard points to handle.
    if (o.withModelParams) {
        doc += R"(    <ModelParams>
      <Param datatype="real" vr="1" name="ground.hp_front.x_value" description="HARD_POINT:ground.hp_front" value="0"/>
      <Param datatype="real" vr="2" name="wheel_mass" description="PARAMETER_VARIABLE:wheel mass" value="0"/>
      <Param datatype="real" vr="3" name="body.mass" description="GENERAL_PART_PROPERTY:body" value="0"/>
      <Param datatype="real" vr="4" name="ude.spring.stiffness" description="UDE_DESIGN_VARIABLE:spring" value="0"/>
      <Param datatype="real" vr="5" name="wheelbase" description="HARD_POINT:wheelbase" value="0"/>
      <Param datatype="real" vr="6" name="misc.note_real" description="a value without a tag" value="0"/>
      <Param datatype="real" vr="7" name="ground.hp_front.y_value" description="HARD_POINT:ground.hp_front" value="0"/>
      <Param datatype="real" vr="8" name="ground.hp_front.z_value" description="HARD_POINT:ground.hp_front" value="0"/>
      <Param datatype="real" vr="9" name="ground.hp_front.w_value" description="HARD_POINT:ground.hp_front" value="0"/>
      <Param datatype="integer" vr="0" name="gear" description="PARAMETER_VARIABLE:gear" value="0"/>
      <Param datatype="integer" vr="1" name="ude.damper.mode" description="UDE_DESIGN_VARIABLE:damper" value="0"/>
      <Param datatype="integer" vr="2" name="tire.front.property_index" description="PROPERTY_FILE:tire" value="0"/>
      <Param datatype="integer" vr="3" name="variant_pick" description="ASSEMBLY_VARIANT:0=base,1=sport" value="0"/>
      <Param datatype="integer" vr="4" name="event_pick" description=")" +
               o.eventDescription + R"(" value="0"/>
      <Param datatype="integer" vr="5" name="misc_int" description=")" +
               o.miscIntDescription + R"(" value="0"/>
      <Param datatype="boolean" vr="1" name="abs" description="PARAMETER_VARIABLE:abs" value="false"/>
      <Param datatype="string" vr="1" name="road_name" description="PARAMETER_VARIABLE:road" value=""/>
      <Param datatype="string" vr="2" name="tire.front.file" description="PROPERTY_FILE:front tire" value=""/>
      <Param datatype="string" vr="3" name="tire.rear.file" description="PROPERTY_FILE:rear tire" value=""/>
      <Param datatype="string" vr="4" name="body.color" description="GENERAL_PART_PROPERTY:color" value=""/>
      <Param datatype="string" vr="5" name="ude.note.text" description="UDE_DESIGN_VARIABLE:note" value=""/>
    </ModelParams>
)";
    } else {
        // With withModelParams off, the element is still emitted but empty, so the document keeps
        // the same shape.
        doc += "    <ModelParams>\n    </ModelParams>\n";
    }
    doc += "  </Parameters>\n</ModelInfo>\n";
    return doc;
}

// The instance's location is the folder above resources_. previous_ is taken before Reinstantiate
// changes the working directory, so the destructor can return to it.
Scene::Scene(const ModelOptions& o) : model_(o.modelIdentifier), product_(o.product) {
    resources_ = tmp_.path() / "m" / "resources";
    testmaster::writeFile(resources_ / "modelInfo.xml", ModelInfo(o));
    previous_ = std::filesystem::current_path();
    Reinstantiate();
}

// model_ is fixed to demo_car here, so Ship and WriteScript name their files after that model
// whatever the folder holds.
Scene::Scene(const std::filesystem::path& resources, int product)
    : resources_(resources), model_("demo_car"), product_(product) {
    previous_ = std::filesystem::current_path();
    Reinstantiate();
}

// Does not free c_. A caller that made an instance before must free it first, or that instance is
// lost when c_ is overwritten.
void Scene::Reinstantiate() {
    std::error_code ec;
    // Steps back to the starting directory, ignoring any error, so each instantiation starts from
    // the same place and not from inside the folder of an earlier instance.
    std::filesystem::current_path(previous_, ec);
    std::string location = testmaster::fileUri(resources_.parent_path());
    fmi2Component c = fmi_instantiate("car", fmi2CoSimulation, kGuid, location.c_str(),
                                      m_.callbacks(), fmi2False, fmi2False);
    c_ = static_cast<FmuInstance*>(c);
    // A failed instantiation is reported together with every log collected so far. The logs are
    // then cleared, so Warnings only sees what later calls produce.
    EXPECT_NE(c_, nullptr) << m_.allLogs();
    m_.clearLogs();
    std::filesystem::current_path(resources_);
}

// Leaves the resources folder before anything is torn down. tmp_, as the first member, is
// destroyed last, so the process is no longer inside the temporary tree when it goes away. m_ also
// outlives the free call, because members are destroyed after this body.
Scene::~Scene() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    if (c_) fmi_free_instance(c_);
}

// vr and v are passed as one-element arrays. A failing ASSERT only returns from this helper, so
// the calling test goes on running after reporting it.
void Scene::setReal(unsigned vr, double v) { ASSERT_EQ(fmi_set_real(c_, &vr, 1, &v), fmi2OK); }
void Scene::setInteger(unsigned vr, int v) { ASSERT_EQ(fmi_set_integer(c_, &vr, 1, &v), fmi2OK); }
void Scene::setBoolean(unsigned vr, bool v) {
    fmi2Boolean b = v ? fmi2True : fmi2False;
    ASSERT_EQ(fmi_set_boolean(c_, &vr, 1, &b), fmi2OK);
}
void Scene::setString(unsigned vr, const char* v) {
    ASSERT_EQ(fmi_set_string(c_, &vr, 1, &v), fmi2OK);
}

// Product 0 gets only the dataset and the .cmd file. The other products get command files, the
// animation folder and the input files a run opens. The assembly and event file names match those
// that ModelInfo and kShippedKcf refer to.
void Scene::Ship() {
    write(model_ + ".kvd", kShippedKvd);
    if (product_ == 0) {
        write(model_ + ".cmd", kShippedCmd);
        return;
    }
    write(model_ + ".kcf", kShippedKcf);
    write(model_ + "_controls.kcf", kShippedControlsKcf);
    write("rtanimation/kovrart_xsv_animation.cfg", kShippedAnimation);
    write("demo_car_asy.asy", "! assembly\n");
    write("demo_car_events.xml", "<events/>\n");
    write("road.rdf", "! road\n");
}

void Scene::write(const std::string& name, const std::string& text) const {
    testmaster::writeFile(resources_ / name, text);
}

std::string Scene::read(const std::string& name) const {
    return testmaster::readFile(resources_ / name);
}

// The error_code overload turns an unreadable path into false instead of an exception.
bool Scene::exists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(resources_ / name, ec);
}

namespace {

#ifdef _WIN32
const char kPlatform[] = "win64";
const char kProgram[] = "kovra_standin.exe";
#else
const char kPlatform[] = "linux64";
const char kProgram[] = "kovra_standin";
#endif

}  // namespace

// The folder name puts a blank and a ';' into every path built from it. The program and launcher
// come from the folder named by KOVRA_PRODUCTS_INSTALLATION, and copy_file throws if either is
// missing.
Installation::Installation() {
    namespace fs = std::filesystem;
    dir_ = tmp_.path() / "a b;c";
    fs::path from = KOVRA_PRODUCTS_INSTALLATION;
    fs::create_directories(dir_ / kPlatform);
    fs::create_directories(dir_ / "common");
    // Only the platform folder for the build's own OS is created and filled.
    fs::copy_file(from / kPlatform / kProgram, dir_ / kPlatform / kProgram);
#ifdef _WIN32
    fs::copy_file(from / "common" / "ozr.bat", dir_ / "common" / "ozr.bat");
#else
    fs::copy_file(from / "ozr", dir_ / "ozr");
#endif
}

// Built from the native form of the folder, with the separator of the platform, because it is
// compared as text against what a run records.
std::string Installation::launcher() const {
#ifdef _WIN32
    return dir() + "\\common\\ozr.bat";
#else
    return dir() + "/ozr";
#endif
}

// The script name is relative, so it resolves inside the scene's resources folder, which is the
// working directory. Standard error is captured only while the writer runs.
int WriteScript(Scene& s, const ModelOptions& o, int* runNeeded, std::string* errText) {
    std::string script = s.model() + "_fmu_param.cmd";
    testmaster::CaptureFd err(2);
    // Product 0 uses the first writer; every other product uses the second. The second writer gets
    // the assembly name and variant that ModelInfo declares, and the event set from the same
    // options the XML was made from.
    int r = o.product == 0 ? WritePlenkCmdFile(script, s.instance(), s.model(), runNeeded)
                           : WriteBrennCmdFile(script, "demo_car_asy", "base", s.instance(),
                                               s.model(), runNeeded, o.eventSetName, o.eventSetFile);
    *errText = err.finish();
    return r;
}

// Each record is expected to be a warning of category WARNING. Its text is still collected when
// that check fails, so the caller's comparison of the text list shows the rest of the picture.
std::vector<std::string> Warnings(const testmaster::Master& m) {
    std::vector<std::string> texts;
    for (const auto& r : m.logs()) {
        EXPECT_EQ(r.status, fmi2Warning) << r.text;
        EXPECT_EQ(r.category, "WARNING") << r.text;
        texts.push_back(r.text);
    }
    return texts;
}

}  // namespace batchtest
