// A packed model for the batch-run tests: its modelInfo.xml (one layout for
// every product type), the instance made from it, and its resource directory
// as the working directory while the scene lives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fmu2_model.h"
#include "test_master.h"

namespace batchtest {

// Value references of the layout. Slot 0 of reals, booleans and strings are
// the general parameters initialSpeed, animation and road_file.
enum Real {
    R_HARD_POINT_X = 1,   // ground.hp_front.x_value, "HARD_POINT:"
    R_PARAMETER = 2,      // wheel_mass, "PARAMETER_VARIABLE:"
    R_PART = 3,           // body.mass, "GENERAL_PART_PROPERTY:"
    R_UDE = 4,            // ude.spring.stiffness, "UDE_DESIGN_VARIABLE:"
    R_NO_DOT = 5,         // wheelbase, "HARD_POINT:"
    R_NO_TAG = 6,         // misc.note_real
    R_HARD_POINT_Y = 7,   // ground.hp_front.y_value
    R_HARD_POINT_Z = 8,   // ground.hp_front.z_value
    R_HARD_POINT_W = 9,   // ground.hp_front.w_value
};
enum Integer {
    I_PARAMETER = 0,  // gear
    I_UDE = 1,        // ude.damper.mode
    I_PROPERTY = 2,   // tire.front.property_index
    I_VARIANT = 3,    // variant_pick, "ASSEMBLY_VARIANT:0=base,1=sport"
    I_EVENT = 4,      // event_pick, "EVENT:0=.mdl.evts.brake,1=.mdl.evts.lane"
    I_NO_TAG = 5,     // misc_int
};
enum Boolean { B_ANIMATION = 0, B_ABS = 1 };
enum String {
    S_ROAD_FILE = 0,
    S_PARAMETER = 1,   // road_name, "PARAMETER_VARIABLE:"
    S_PROPERTY_FRONT = 2,  // tire.front.file, "PROPERTY_FILE:"
    S_PROPERTY_REAR = 3,   // tire.rear.file, "PROPERTY_FILE:"
    S_PART = 4,        // body.color, "GENERAL_PART_PROPERTY:"
    S_UDE = 5,         // ude.note.text, "UDE_DESIGN_VARIABLE:"
};

struct ModelOptions {
    int product = 1;  // 0 Plenk, 1 Brenn, 2 Gyrel
    std::string modelIdentifier = "demo_car";
    std::string eventSetName;
    std::string eventSetFile;
    bool animationStart = false;
    bool declareAnimation = true;
    bool declareRoadFile = true;
    bool withModelParams = true;
    // Replaces the description of integer event_pick.
    std::string eventDescription = "EVENT:0=.mdl.evts.brake,1=.mdl.evts.lane";
    // Replaces the description of integer misc_int.
    std::string miscIntDescription = "no tag here";
};

std::string ModelInfo(const ModelOptions& o);

// The model files as shipped, written by Ship().
extern const char* const kShippedKvd;
extern const char* const kShippedKcf;
extern const char* const kShippedControlsKcf;
extern const char* const kShippedCmd;
extern const char* const kShippedAnimation;

class Scene {
public:
    explicit Scene(const ModelOptions& o = ModelOptions());
    // An instance of the model whose resource directory is already there.
    explicit Scene(const std::filesystem::path& resources, int product = 1);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    FmuInstance* instance() const { return c_; }
    // A new instance in the same resource directory, after the old one was freed.
    void Reinstantiate();
    testmaster::Master& master() { return m_; }
    const std::filesystem::path& dir() const { return resources_; }
    const std::string& model() const { return model_; }

    void setReal(unsigned vr, double v);
    void setInteger(unsigned vr, int v);
    void setBoolean(unsigned vr, bool v);
    void setString(unsigned vr, const char* v);

    // The shipped model files of the product type in the resource directory:
    // <M>.kvd, <M>.kcf, <M>_controls.kcf, rtanimation/ (vehicle) or <M>.kvd,
    // <M>.cmd (viewer); assembly file and road data for the vehicle.
    void Ship();
    void write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    testmaster::TempDir tmp_;
    testmaster::Master m_;
    std::filesystem::path resources_;
    std::filesystem::path previous_;
    std::string model_;
    int product_;
    FmuInstance* c_ = nullptr;
};

// A copy of the stand-in installation (launcher and batch products) in a
// directory whose name holds a blank and a ';': no shell may read a command.
class Installation {
public:
    Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    std::string dir() const { return testmaster::nativePath(dir_); }
    std::filesystem::path path() const { return dir_; }
    std::string launcher() const;

private:
    testmaster::TempDir tmp_;
    std::filesystem::path dir_;
};

// Writes the scene's script <M>_fmu_param.cmd with the writer of its product
// type, as the batch run does; standard error goes to *errText.
int WriteScript(Scene& s, const ModelOptions& o, int* runNeeded, std::string* errText);

// The logger texts of the warnings, in order.
std::vector<std::string> Warnings(const testmaster::Master& m);

}  // namespace batchtest
