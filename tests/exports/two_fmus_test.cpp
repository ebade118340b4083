// Two FMUs whose binaries are both trusk, in one process: each copy binds its
// calls to its own definitions, so each keeps its own slave, also when the
// master loads the first one with global symbol scope.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fmi2FunctionTypes.h"
#include "test_master.h"

namespace fs = std::filesystem;
using testmaster::Allocations;
using testmaster::Library;
using testmaster::Master;

namespace {

// The packed demo model's GUID (demo/model/modelDescription.xml).
const char* const kDemoGuid = "{8c4e810f-3df3-4a00-8276-176fa3c9f000}";

// A copy of the packed demo model in a folder of its own.
struct DemoCopy {
    DemoCopy() {
        fs::copy(DEMO_FMU_DIR, root(), fs::copy_options::recursive);
    }
    fs::path root() const { return dir.path() / "demo_car"; }
    fs::path binary() const {
#ifdef _WIN32
        return root() / "binaries" / "win64" / "demo_car.dll";
#else
        return root() / "binaries" / "linux64" / "demo_car.so";
#endif
    }
    std::string resources() const { return testmaster::fileUri(root() / "resources"); }
    testmaster::TempDir dir;
};

struct Slave {
    explicit Slave(const fs::path& binary, Library::Scope scope) : lib(binary, scope) {}
    bool bind() {
        instantiate = lib.function<fmi2InstantiateTYPE>("fmi2Instantiate");
        freeInstance = lib.function<fmi2FreeInstanceTYPE>("fmi2FreeInstance");
        setReal = lib.function<fmi2SetRealTYPE>("fmi2SetReal");
        getReal = lib.function<fmi2GetRealTYPE>("fmi2GetReal");
        setInteger = lib.function<fmi2SetIntegerTYPE>("fmi2SetInteger");
        getInteger = lib.function<fmi2GetIntegerTYPE>("fmi2GetInteger");
        setString = lib.function<fmi2SetStringTYPE>("fmi2SetString");
        getString = lib.function<fmi2GetStringTYPE>("fmi2GetString");
        return instantiate && freeInstance && setReal && getReal && setInteger && getInteger &&
               setString && getString;
    }
    Library lib;
    fmi2InstantiateTYPE* instantiate = nullptr;
    fmi2FreeInstanceTYPE* freeInstance = nullptr;
    fmi2SetRealTYPE* setReal = nullptr;
    fmi2GetRealTYPE* getReal = nullptr;
    fmi2SetIntegerTYPE* setInteger = nullptr;
    fmi2GetIntegerTYPE* getInteger = nullptr;
    fmi2SetStringTYPE* setString = nullptr;
    fmi2GetStringTYPE* getString = nullptr;
};

// Demo model slots: real vr 3 "mass", integer vr 6 "gear", string vr 1 "road".
const fmi2ValueReference kMass = 3, kGear = 6, kRoad = 1;

struct Values {
    fmi2Real mass;
    fmi2Integer gear;
    const char* road;
};

void Set(Slave& s, fmi2Component c, const Values& v) {
    EXPECT_EQ(s.setReal(c, &kMass, 1, &v.mass), fmi2OK);
    EXPECT_EQ(s.setInteger(c, &kGear, 1, &v.gear), fmi2OK);
    fmi2String road = v.road;
    EXPECT_EQ(s.setString(c, &kRoad, 1, &road), fmi2OK);
}

void ExpectValues(Slave& s, fmi2Component c, const Values& v) {
    fmi2Real mass = 0;
    fmi2Integer gear = 0;
    fmi2String road = nullptr;
    EXPECT_EQ(s.getReal(c, &kMass, 1, &mass), fmi2OK);
    EXPECT_EQ(s.getInteger(c, &kGear, 1, &gear), fmi2OK);
    EXPECT_EQ(s.getString(c, &kRoad, 1, &road), fmi2OK);
    EXPECT_EQ(mass, v.mass);
    EXPECT_EQ(gear, v.gear);
    ASSERT_NE(road, nullptr);
    EXPECT_STREQ(road, v.road);
}

}  // namespace

TEST(TwoTruskFmus, RunSideBySideWhenTheFirstIsLoadedWithGlobalScope) {
    DemoCopy first, second;
    const std::size_t before = Allocations::live();
    {
        Slave a(first.binary(), Library::Global);
        Slave b(second.binary(), Library::Local);
        ASSERT_TRUE(a.lib.loaded()) << a.lib.error();
        ASSERT_TRUE(b.lib.loaded()) << b.lib.error();
        ASSERT_TRUE(a.bind());
        ASSERT_TRUE(b.bind());
        ASSERT_NE(a.instantiate, b.instantiate) << "the two copies are one library";

        Master ma, mb;
        fmi2Component ca = a.instantiate("first", fmi2CoSimulation, kDemoGuid,
                                         first.resources().c_str(), ma.callbacks(), fmi2False,
                                         fmi2False);
        ASSERT_NE(ca, nullptr) << ma.allLogs();
        fmi2Component cb = b.instantiate("second", fmi2CoSimulation, kDemoGuid,
                                         second.resources().c_str(), mb.callbacks(), fmi2False,
                                         fmi2False);
        ASSERT_NE(cb, nullptr) << mb.allLogs();

        // Both start from the model's values, and each keeps its own.
        ExpectValues(a, ca, {0.1, 3, "flat.rdf"});
        ExpectValues(b, cb, {0.1, 3, "flat.rdf"});
        Set(a, ca, {1250.5, 4, "first.rdf"});
        Set(b, cb, {980.25, 5, "second.rdf"});
        ExpectValues(a, ca, {1250.5, 4, "first.rdf"});
        ExpectValues(b, cb, {980.25, 5, "second.rdf"});

        a.freeInstance(ca);
        ExpectValues(b, cb, {980.25, 5, "second.rdf"});
        b.freeInstance(cb);
        EXPECT_EQ(ma.logs().size() + mb.logs().size(), 0u) << ma.allLogs() << mb.allLogs();
    }
    EXPECT_EQ(Allocations::live(), before);
    EXPECT_EQ(Allocations::badFrees(), 0u);
}

// Nothing of trusk keeps it mapped once the master unloads it (no symbol that
// the C++ runtime would bind to this copy and pin).
TEST(TwoTruskFmus, AnUnloadedCopyLeavesTheProcess) {
    DemoCopy copy;
    {
        Slave s(copy.binary(), Library::Local);
        ASSERT_TRUE(s.lib.loaded()) << s.lib.error();
        ASSERT_TRUE(s.bind());
        Master m;
        fmi2Component c = s.instantiate("only", fmi2CoSimulation, kDemoGuid,
                                        copy.resources().c_str(), m.callbacks(), fmi2False,
                                        fmi2False);
        ASSERT_NE(c, nullptr) << m.allLogs();
        s.freeInstance(c);
        EXPECT_TRUE(testmaster::libraryInProcess(copy.binary()));
    }
    EXPECT_FALSE(testmaster::libraryInProcess(copy.binary()));
}
