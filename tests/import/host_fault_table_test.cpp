// One table of faults in the import direction: the plug-in under the solver
// host, one host process per row. A row names the knob that breaks something
// outside the plug-in (the FMU archive, its binary, the disk, the working
// folder), the GSI call that must fail, the text the solver then gets and
// what the unzip folder holds afterwards. For every row the host survives,
// GSI_Terminate returns and unloads the binary, no temporary file stays and
// no file that was there before is lost or cut short.
//
// Two faults have no row that can pass as such. A binary that dies inside an
// FMI call takes the solver with it, since the FMU runs in the solver's own
// process: those rows check that the host ends there and that nothing on
// disk is damaged. A step that never returns is not bounded by the plug-in
// (only the event iterations are): it has no row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "host_scenario.h"

namespace fs = std::filesystem;
using importtest::HostScenario;
using importtest::exc;
using importtest::test_fmu;
using importtest::with_hint;

namespace {

// The texts name the configured archive as <archive> and the host's
// working folder as <work>.
const char* const kCut = "Cannot unpack <archive>: not a zip archive, or one cut short (its central directory is "
                         "missing)\n";
const char* const kCorruptBinary = "Cannot unpack <archive>: corrupt entry \"binaries/" KOVRA_FMU_PLATFORM
                                   "/tfmu_echo" KOVRA_LIB_SUFFIX "\": ";
const char* const kNoDescription = "Cannot read <archive>: the archive holds no modelDescription.xml\n";
const char* const kUnreadableDescription = "Cannot unpack <archive>: the archive's modelDescription.xml cannot be read: ";
const char* const kNoRoom = "Cannot unpack <archive>: the archive unpacks to ";
const char* const kNoBinary = "Could not create the DLL loading mechanism(C-API) (error: the FMU has no binaries/"
                              KOVRA_FMU_PLATFORM "/tfmu_echo" KOVRA_LIB_SUFFIX ").\n";
const char* const kCannotLoad = "Could not create the DLL loading mechanism(C-API) (error: Cannot load ";
const std::string kName = "inst";

#if defined(_WIN32)
const char* const kOtherPlatform = "linux64";
#else
const char* const kOtherPlatform = "win64";
#endif

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The regular files below a folder, by relative path, with their contents.
using Files = std::map<std::string, std::string>;
Files files_below(const fs::path& dir) {
    Files out;
    for (const std::string& rel : importtest::tree(dir))
        if (fs::is_regular_file(dir / rel)) out[rel] = slurp(dir / rel);
    return out;
}

std::string binary_entry(const std::string& id, const char* platform = KOVRA_FMU_PLATFORM) {
    return std::string("binaries/") + platform + "/" + id + KOVRA_LIB_SUFFIX;
}

// What the plug-in unpacks from a packed test FMU, by a load in a folder of its own.
Files reference_unpack(const std::string& fmu) {
    HostScenario s;
    s.configure_fmu(test_fmu(fmu), 0, kName);
    s.run({"Initialize", "Terminate"});
    Files f = files_below(s.cwd() / "fmu" / kName);
    if (f.empty()) ADD_FAILURE() << "the reference load of " << fmu << " unpacked nothing";
    return f;
}

enum class Place { plain, small_disk, other_user };
enum class Outcome { fails, ignored, dies };

// Everything a row sets up before the host runs.
struct Fixture {
    HostScenario s;
    std::string fmu_name = "cs_echo";  // the FMU the reference unpack comes from
    fs::path archive;                  // the configured archive (default: the packed FMU)
    std::map<std::string, std::string> env;
    Files reference;                   // the reference unpack of fmu_name
    Files earlier;                     // an unzip folder left by an earlier load
    std::string earlier_log;           // an fmilog.txt left by an earlier run
    Files expected;                    // what the unzip folder must hold afterwards
    Place place = Place::plain;
    int room_kib = 0;                  // small disk: what is left free for the run
    bool roomy_unzip = false;          // small disk: fmu/ lies on a disk of its own
    bool writable_unzip = false;       // other user: fmu/ is writable, the folder itself is not
    std::string log_holds;             // a text fmilog.txt must hold afterwards

    // Writes an archive of these entries beside the working folder, the
    // description first (as the packed FMUs have it).
    void archive_of(const Files& entries) {
        archive = s.cwd() / "written.fmu";
        std::vector<importtest::ZipEntry> list;
        for (auto& e : entries) {
            if (e.first == "modelDescription.xml") list.insert(list.begin(), {e.first, e.second});
            else list.push_back({e.first, e.second});
        }
        importtest::write_zip(archive, list);
    }
};

struct Row {
    const char* label;
    const char* knob;      // what is broken, for the reader of a failure
    std::function<void(Fixture&)> prepare;
    std::vector<std::string> script;  // the calls, the failing one last
    Outcome outcome;
    const char* call;      // the host's line of the failing call
    std::string text;      // the text GSI_GetException gives after it (<archive>, <work> filled in)
    bool prefix = false;   // the text is the start of what it gives
    Place place = Place::plain;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.label; }

void echo_archive_with_binary(Fixture& f, const std::string& entry, const std::string& content) {
    f.reference = reference_unpack("cs_echo");
    Files entries = {{"modelDescription.xml", f.reference.at("modelDescription.xml")}, {entry, content}};
    f.archive_of(entries);
    f.expected = entries;
}

// The echo FMU's own entries with one byte of the binary's packed data
// changed: the binary fails its check, the description before it is whole.
void corrupt_binary_archive(Fixture& f) {
    f.reference = reference_unpack("cs_echo");
    f.archive_of(f.reference);
    std::string bytes = slurp(f.archive);
    const std::size_t at = bytes.find(binary_entry("tfmu_echo"));
    ASSERT_NE(std::string::npos, at);
    bytes[at + binary_entry("tfmu_echo").size() + 4096] ^= 0x5a;
    testmaster::writeFile(f.archive, bytes);
    f.expected = {};
}

// The echo FMU's entries with the binary's header lying about its size or
// its CRC-32 (its data whole).
void lying_binary_archive(Fixture& f, int64_t size_off, bool bad_crc) {
    f.reference = reference_unpack("cs_echo");
    const std::string entry = binary_entry("tfmu_echo"), bytes = f.reference.at(entry);
    importtest::ZipEntry lying{entry, bytes};
    if (size_off) lying.declared_size = uint64_t(int64_t(bytes.size()) + size_off);
    if (bad_crc) lying.declared_crc = 0x12345678u;
    f.archive = f.s.cwd() / "lying.fmu";
    importtest::write_zip(f.archive, {{"modelDescription.xml", f.reference.at("modelDescription.xml")}, lying});
    f.expected = {};
}

void cut_archive(Fixture& f, double share) {
    f.archive = f.s.cwd() / "cut.fmu";
    const std::string bytes = slurp(test_fmu("cs_echo"));
    testmaster::writeFile(f.archive, bytes.substr(0, std::size_t(double(bytes.size()) * share)));
}

// An earlier load of the echo FMU left its unzip folder.
void earlier_unpack(Fixture& f) {
    if (f.reference.empty()) f.reference = reference_unpack("cs_echo");
    f.earlier = f.reference;
    f.expected = f.reference;
}

// An earlier load of another FMU left its unzip folder, which must stay whole.
void other_earlier_unpack(Fixture& f) {
    f.earlier = reference_unpack("me_linear");
    f.expected = f.earlier;
}

// The echo FMU's entries and aliases that point at the binary's data.
void shared_data_archive(Fixture& f) {
    f.reference = reference_unpack("cs_echo");
    f.archive_of(f.reference);
    // Names as long as the binary's own, as its local header has it.
    std::vector<std::string> aliases;
    for (int i = 0; i < 10; ++i) aliases.push_back(binary_entry("tfmu_ec" + std::to_string(10 + i)));
    importtest::add_aliases(f.archive, binary_entry("tfmu_echo"), aliases);
    f.expected = {};
}

void whole_echo(Fixture& f) {
    f.reference = reference_unpack("cs_echo");
    f.expected = f.reference;
}

void whole_linear(Fixture& f) {
    f.fmu_name = "me_linear";
    f.reference = reference_unpack("me_linear");
    f.expected = f.reference;
}

std::function<void(Fixture&)> knobs(std::map<std::string, std::string> env, bool linear = false) {
    return [env, linear](Fixture& f) {
        linear ? whole_linear(f) : whole_echo(f);
        for (auto& kv : env) f.env[kv.first] = kv.second;
    };
}

const std::vector<std::string> kLoad = {"Initialize"};
const std::vector<std::string> kToStep = {"Initialize", "PART1 0.5 2 1", "PART2 0", "GetDiscY 0 u 0.5 2 1"};
const std::vector<std::string> kWholeRun = {"Initialize", "PART1 0.5 2 1", "PART2 0", "GetDiscY 0 u 0.5 2 1",
                                            "GetDiscY 0.01 u 0.5 2 1"};

std::vector<Row> rows() {
    std::vector<Row> t;
    // ---- the archive
    t.push_back({"truncated_archive", "the .fmu cut in half: no central directory",
                 [](Fixture& f) { cut_archive(f, 0.5); }, kLoad, Outcome::fails, "Initialize", kCut});
    t.push_back({"truncated_archive_over_other_earlier_unpack", "a cut .fmu where another FMU was unpacked",
                 [](Fixture& f) {
                     cut_archive(f, 0.5);
                     other_earlier_unpack(f);
                 },
                 kLoad, Outcome::fails, "Initialize", kCut});
    t.push_back({"empty_archive", "the .fmu is an empty file", [](Fixture& f) { cut_archive(f, 0.0); }, kLoad,
                 Outcome::fails, "Initialize", kCut});
    t.push_back({"corrupt_entry", "one byte of the packed binary changed", corrupt_binary_archive, kLoad,
                 Outcome::fails, "Initialize", kCorruptBinary, true});
    t.push_back({"corrupt_entry_over_earlier_unpack", "a corrupt binary where an earlier load unpacked",
                 [](Fixture& f) {
                     corrupt_binary_archive(f);
                     earlier_unpack(f);
                 },
                 kLoad, Outcome::fails, "Initialize", kCorruptBinary, true});
    t.push_back({"corrupt_entry_over_other_earlier_unpack", "a corrupt binary where another FMU was unpacked",
                 [](Fixture& f) {
                     corrupt_binary_archive(f);
                     other_earlier_unpack(f);
                 },
                 kLoad, Outcome::fails, "Initialize", kCorruptBinary, true});
    t.push_back({"size_above_the_data", "the binary's header declares 4 bytes more than its data hold",
                 [](Fixture& f) { lying_binary_archive(f, 4, false); }, kLoad, Outcome::fails, "Initialize",
                 kCorruptBinary + std::string("it unpacks to "), true});
    t.push_back({"size_below_the_data", "the binary's header declares 4 bytes less than its data hold",
                 [](Fixture& f) { lying_binary_archive(f, -4, false); }, kLoad, Outcome::fails, "Initialize",
                 kCorruptBinary + std::string("its data fail their CRC-32 check\n")});
    t.push_back({"bad_crc", "the binary's header holds another CRC-32",
                 [](Fixture& f) { lying_binary_archive(f, 0, true); }, kLoad, Outcome::fails, "Initialize",
                 kCorruptBinary + std::string("its data fail their CRC-32 check\n")});
    t.push_back({"entries_sharing_data", "ten entries point at the binary's data", shared_data_archive, kLoad,
                 Outcome::fails, "Initialize",
                 "Cannot unpack <archive>: entries \"binaries/" KOVRA_FMU_PLATFORM "/tfmu_echo" KOVRA_LIB_SUFFIX
                 "\" and \"binaries/" KOVRA_FMU_PLATFORM "/tfmu_ec10" KOVRA_LIB_SUFFIX
                 "\" share their data in the archive\n"});
    // A fresh unpack is checked before it replaces the earlier one, which stays.
    t.push_back({"no_model_description_over_earlier_unpack", "only the binary where an earlier load unpacked",
                 [](Fixture& f) {
                     earlier_unpack(f);
                     const std::string entry = binary_entry("tfmu_echo");
                     f.archive_of({{entry, f.reference.at(entry)}});
                 },
                 kLoad, Outcome::fails, "Initialize",
                 "Cannot unpack <archive>: the archive holds no modelDescription.xml\n"});
    t.push_back({"broken_model_description_over_earlier_unpack", "a description cut short where an earlier load unpacked",
                 [](Fixture& f) {
                     earlier_unpack(f);
                     Files entries = f.reference;
                     const std::string md = entries.at("modelDescription.xml");
                     entries["modelDescription.xml"] = md.substr(0, md.size() / 2);
                     f.archive_of(entries);
                 },
                 kLoad, Outcome::fails, "Initialize", kUnreadableDescription, true});
    t.push_back({"no_binary_over_earlier_unpack", "only the description where an earlier load unpacked",
                 [](Fixture& f) {
                     earlier_unpack(f);
                     f.archive_of({{"modelDescription.xml", f.reference.at("modelDescription.xml")}});
                 },
                 kLoad, Outcome::fails, "Initialize",
                 "Cannot unpack <archive>: the archive holds no binary for " KOVRA_FMU_PLATFORM "\n"});
    // The description names the cause: no kind to load, or no file name for its binary.
    t.push_back({"no_kind_over_earlier_unpack", "the description offers no kind, where an earlier load unpacked",
                 [](Fixture& f) {
                     earlier_unpack(f);
                     Files entries = f.reference;
                     const std::string element = "<CoSimulation modelIdentifier=\"tfmu_echo\"/>";
                     std::string& md = entries["modelDescription.xml"];
                     const std::size_t at = md.find(element);
                     if (at == std::string::npos) return ADD_FAILURE() << md;
                     md.erase(at, element.size());
                     f.archive_of(entries);
                 },
                 kLoad, Outcome::fails, "Initialize",
                 "Cannot unpack <archive>: the archive's modelDescription.xml offers neither Model Exchange nor "
                 "Co-Simulation\n"});
    const struct {
        const char* label;
        const char* id;
    } identifiers[] = {{"identifier_up_over_earlier_unpack", "../tfmu_echo"},
                       {"identifier_in_a_folder_over_earlier_unpack", "sub/tfmu_echo"},
                       {"identifier_with_a_drive_over_earlier_unpack", "c:tfmu_echo"}};
    for (const auto& named : identifiers) {
        const char* id = named.id;
        t.push_back({named.label, "the modelIdentifier is no plain file name, where an earlier load unpacked",
                     [id](Fixture& f) {
                         earlier_unpack(f);
                         Files entries = f.reference;
                         std::string& md = entries["modelDescription.xml"];
                         const std::string attribute = "modelIdentifier=\"tfmu_echo\"";
                         const std::size_t at = md.find(attribute);
                         if (at == std::string::npos) return ADD_FAILURE() << md;
                         md.replace(at, attribute.size(), "modelIdentifier=\"" + std::string(id) + "\"");
                         f.archive_of(entries);
                     },
                     kLoad, Outcome::fails, "Initialize",
                     "Cannot unpack <archive>: the modelIdentifier \"" + std::string(id) +
                         "\" is not a plain file name\n"});
    }
    t.push_back({"duplicate_names_over_earlier_unpack", "a whole description, then a broken one of the same name",
                 [](Fixture& f) {
                     earlier_unpack(f);
                     const std::string entry = binary_entry("tfmu_echo");
                     f.archive = f.s.cwd() / "twice.fmu";
                     importtest::write_zip(f.archive, {{"modelDescription.xml", f.reference.at("modelDescription.xml")},
                                                       {entry, f.reference.at(entry)},
                                                       {"modelDescription.xml", "<broken"}});
                 },
                 kLoad, Outcome::fails, "Initialize",
                 "Cannot unpack <archive>: entries \"modelDescription.xml\" and \"modelDescription.xml\" name one file\n"});
    t.push_back({"symbolic_link_entry", "the binary is a link to /etc/passwd",
                 [](Fixture& f) {
                     f.reference = reference_unpack("cs_echo");
                     f.archive = f.s.cwd() / "link.fmu";
                     importtest::write_zip(f.archive,
                                           {{"modelDescription.xml", f.reference.at("modelDescription.xml")},
                                            {binary_entry("tfmu_echo"), "/etc/passwd", true}});
                 },
                 kLoad, Outcome::fails, "Initialize",
                 "Cannot unpack <archive>: entry \"" + binary_entry("tfmu_echo") + "\" is a symbolic link\n"});
    t.push_back({"no_model_description", "the archive holds only the binary",
                 [](Fixture& f) {
                     f.reference = reference_unpack("cs_echo");
                     const std::string entry = binary_entry("tfmu_echo");
                     f.archive_of({{entry, f.reference.at(entry)}});
                     f.expected = {{entry, f.reference.at(entry)}};
                 },
                 kLoad, Outcome::fails, "Initialize", kNoDescription});
    // ---- the binary
    t.push_back({"garbage_binary", "the binary is a text file",
                 [](Fixture& f) { echo_archive_with_binary(f, binary_entry("tfmu_echo"), "not a library\n"); },
                 kLoad, Outcome::fails, "Initialize", kCannotLoad, true});
    t.push_back({"empty_binary", "the binary is an empty file",
                 [](Fixture& f) { echo_archive_with_binary(f, binary_entry("tfmu_echo"), ""); }, kLoad,
                 Outcome::fails, "Initialize", kCannotLoad, true});
    t.push_back({"truncated_binary", "the binary cut after 4 KiB",
                 [](Fixture& f) {
                     const Files ref = reference_unpack("cs_echo");
                     echo_archive_with_binary(f, binary_entry("tfmu_echo"),
                                              ref.at(binary_entry("tfmu_echo")).substr(0, 4096));
                 },
                 kLoad, Outcome::fails, "Initialize", kCannotLoad, true});
    t.push_back({"binary_of_the_other_platform", "the only binary lies in the other platform's folder",
                 [](Fixture& f) {
                     const Files ref = reference_unpack("cs_echo");
                     echo_archive_with_binary(f, binary_entry("tfmu_echo", kOtherPlatform),
                                              ref.at(binary_entry("tfmu_echo")));
                 },
                 kLoad, Outcome::fails, "Initialize", kNoBinary});
    // ---- the FMU failing or dying in each phase
    t.push_back({"error_step", "fmi2DoStep returns fmi2Error", knobs({{"TFMU_FAIL", "fmi2DoStep:1:3"}}), kToStep,
                 Outcome::fails, "GetDiscY", with_hint("DoStep failed during the simulation")});
    t.push_back({"terminate_refused", "fmi2Terminate returns fmi2Error",
                 knobs({{"TFMU_FAIL", "fmi2Terminate:1:3"}}), kWholeRun, Outcome::ignored, "Terminate", ""});
    t.push_back({"crash_in_instantiate", "fmi2Instantiate dies", knobs({{"TFMU_CRASH", "fmi2Instantiate:1"}}),
                 kLoad, Outcome::dies, "Initialize", ""});
    t.push_back({"crash_in_initialization", "fmi2EnterInitializationMode dies",
                 knobs({{"TFMU_CRASH", "fmi2EnterInitializationMode:1"}}), {"Initialize", "PART1 0.5 2 1"},
                 Outcome::dies, "PART1", ""});
    t.push_back({"crash_in_step", "the second fmi2DoStep dies", knobs({{"TFMU_CRASH", "fmi2DoStep:2"}}), kWholeRun,
                 Outcome::dies, "GetDiscY t=0.01", ""});
    t.push_back({"crash_in_derivatives", "fmi2GetDerivatives dies",
                 knobs({{"TFMU_CRASH", "fmi2GetDerivatives:1"}}, true),
                 {"Initialize", "PART1 0.25", "PART2 0", "GetX", "GetDX 0 u 0.25 x 1 0"}, Outcome::dies, "GetDX", ""});
    t.push_back({"crash_in_terminate", "fmi2Terminate dies", knobs({{"TFMU_CRASH", "fmi2Terminate:1"}}),
                 {"Initialize", "PART1 0.5 2 1", "PART2 0", "Terminate"}, Outcome::dies, "Terminate", ""});
    t.push_back({"crash_in_free_instance", "fmi2FreeInstance dies after a refused initialisation",
                 knobs({{"TFMU_CRASH", "fmi2FreeInstance:1"}, {"TFMU_FAIL", "fmi2EnterInitializationMode:1:3"}}),
                 {"Initialize", "PART1 0.5 2 1"}, Outcome::dies, "PART1", ""});
    // ---- a full disk for what the plug-in writes
    t.push_back({"disk_full_while_unpacking", "64 KiB free: the description would fit, the binary not",
                 [](Fixture& f) {
                     f.room_kib = 64;
                     f.reference = reference_unpack("cs_echo");
                     f.archive_of(f.reference);
                     f.expected = {};
                 },
                 kLoad, Outcome::fails, "Initialize", kNoRoom, true, Place::small_disk});
    t.push_back({"deflate_bomb", "32 MiB of zeros packed small, 1 MiB free",
                 [](Fixture& f) {
                     f.room_kib = 1024;
                     f.reference = reference_unpack("cs_echo");
                     const std::string md = f.reference.at("modelDescription.xml");
                     f.archive_of({{"modelDescription.xml", md}, {"resources/zeros", std::string(32u << 20, '\0')}});
                     f.expected = {};
                     f.env["KOVRA_FMI_LOG"] = "1";
                     f.log_holds = "the archive unpacks to " + std::to_string((32u << 20) + md.size()) + " bytes (";
                 },
                 kLoad, Outcome::fails, "Initialize", kNoRoom, true, Place::small_disk});
    t.push_back({"disk_full_over_earlier_unpack", "no room left where an earlier load unpacked",
                 [](Fixture& f) {
                     earlier_unpack(f);
                     f.archive_of(f.reference);
                 },
                 kLoad, Outcome::fails, "Initialize", kNoRoom, true, Place::small_disk});
    t.push_back({"disk_full_for_the_log", "KOVRA_FMI_LOG set, no room for fmilog.txt beside an earlier one",
                 [](Fixture& f) {
                     whole_echo(f);
                     f.roomy_unzip = true;
                     // It ends 8 bytes before a page, so the next line would only half fit.
                     f.earlier_log = "earlier run: a line that must stay whole " + std::string(4046, '.') + "\n";
                     f.env["KOVRA_FMI_LOG"] = "1";
                 },
                 kWholeRun, Outcome::ignored, "GetDiscY t=0.01", "", false, Place::small_disk});
    // ---- a working folder the solver's user cannot write
    t.push_back({"unwritable_working_folder", "the working folder is read-only for the solver's user",
                 [](Fixture&) {}, kLoad, Outcome::fails, "Initialize",
                 "Cannot create the folder <work>/fmu: Permission denied\n", false, Place::other_user});
    t.push_back({"unwritable_earlier_unpack", "an earlier unzip folder that the solver's user cannot write",
                 earlier_unpack, kLoad, Outcome::fails, "Initialize",
                 "Cannot unpack <archive>: cannot lock <work>/fmu/.inst.lock: Permission denied\n", false,
                 Place::other_user});
    t.push_back({"unwritable_folder_for_the_log", "KOVRA_FMI_LOG set, the log cannot be created",
                 [](Fixture& f) {
                     whole_echo(f);
                     f.writable_unzip = true;
                     f.env["KOVRA_FMI_LOG"] = "1";
                 },
                 kWholeRun, Outcome::ignored, "GetDiscY t=0.01", "", false, Place::other_user});
    return t;
}

void write_files(const fs::path& dir, const Files& files) {
    for (auto& f : files) {
        fs::create_directories((dir / f.first).parent_path());
        testmaster::writeFile(dir / f.first, f.second);
    }
}

#if !defined(_WIN32)
// The host in a private mount namespace whose working folder is a small
// tmpfs with room_kib left free (fmu/ on a roomy tmpfs of its own when
// asked); the folder is copied out afterwards, since the mount ends with it.
std::vector<std::string> small_disk_wrapper(const fs::path& disk, const fs::path& seed, const fs::path& after,
                                            int room_kib, bool roomy_unzip) {
    const std::string script =
        "d=$1 seed=$2 after=$3 room=$4 roomy=$5; shift 5\n"
        "mount -t tmpfs -o size=4m tmpfs \"$d\" || exit 125\n"
        "if [ \"$roomy\" = 1 ]; then mkdir \"$d/fmu\" && mount -t tmpfs -o size=64m tmpfs \"$d/fmu\" || exit 125; fi\n"
        "cp -a \"$seed/.\" \"$d/\" || exit 125\n"
        "if [ \"$room\" -gt 0 ]; then dd if=/dev/zero of=\"$d/.room\" bs=1024 count=\"$room\" 2>/dev/null || exit 125; fi\n"
        "dd if=/dev/zero of=\"$d/.filler\" bs=4096 2>/dev/null\n"
        "rm -f \"$d/.room\"\n"
        "cd \"$d\" && \"$@\"; rc=$?\n"
        "cd / && rm -f \"$d/.filler\" && cp -a \"$d/.\" \"$after/\" || exit 125\n"
        "exit $rc\n";
    return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", disk.string(),
            seed.string(), after.string(), std::to_string(room_kib), roomy_unzip ? "1" : "0"};
}

std::vector<std::string> other_user_wrapper(const fs::path& work) {
    return {"/bin/sh", "-c", "cd \"$0\" && exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"",
            work.string()};
}
#endif

class FaultTable : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTable, FailsWithItsTextAndLeavesNothingBehind) {
    const Row& row = GetParam();
    Fixture f;
#if defined(_WIN32)
    if (row.place == Place::small_disk)
        GTEST_SKIP() << "a small tmpfs needs a private Linux mount namespace; Wine has none";
    if (row.place == Place::other_user)
        GTEST_SKIP() << "another user needs setpriv; under Wine the host runs as the Unix user of the test";
#else
    if (row.place == Place::small_disk && std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m refused): no small tmpfs to fill";
#endif
    f.place = row.place;
    row.prepare(f);
    if (::testing::Test::HasFatalFailure()) return;
#if !defined(_WIN32)
    if (f.place == Place::other_user) {
        // The other user may reach nothing of the build tree (a clone inside a
        // 0700 folder): the host, the plug-in, tolv and the archive run from
        // copies in the scenario folder below the system temp folder.
        if (f.archive.empty()) {
            f.archive = f.s.cwd() / "packed.fmu";
            fs::copy_file(test_fmu(f.fmu_name), f.archive);
        }
        const fs::path programs = f.s.cwd() / "programs";
        f.s.use_copies_in(programs);
        const auto reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(programs, reachable);
        fs::permissions(f.s.cwd(), reachable);
        const importtest::ProcessResult probe = importtest::run_process(
            "/bin/sh",
            {"-c", "exec setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c 'test -x \"$0\" && test -r \"$1\"' \"$0\" \"$1\"",
             (programs / fs::path(KOVRA_SOLVER_HOST_PATH).filename()).string(), f.archive.string()},
            f.s.cwd());
        if (probe.exit_code != 0)
            GTEST_SKIP() << "user 65534 cannot reach " << f.s.cwd() << " below the system temp folder";
    }
#endif

    // The working folder as it stands before the run.
    const fs::path seed = f.s.cwd() / "seed", work = f.s.cwd() / "work", after = f.s.cwd() / "after";
    fs::create_directories(seed);
    fs::create_directories(after);
    importtest::MasterConfigFile config;
    config.path = testmaster::nativePath(f.archive.empty() ? test_fmu(f.fmu_name) : f.archive);
    config.name = kName;
    config.write(seed / importtest::config_file_name(importtest::plugin_file()));
    write_files(seed / "fmu" / kName, f.earlier);
    if (!f.earlier_log.empty()) testmaster::writeFile(seed / "fmilog.txt", f.earlier_log);
    const Files before = files_below(seed);
    const std::string archive_before = slurp(config.path);

    const std::string binary = HostScenario::binary(f.fmu_name == "me_linear" ? "tfmu_linear" : "tfmu_echo", kName);
    std::vector<std::string> script = row.script;
    script.insert(script.end(), {"Exception", "Terminate", "Exception", "Mapped " + binary, "Echo end"});
    f.env["TFMU_THREAD"] = "1";  // an instance left alive under an unloaded binary would crash the host

    importtest::ProcessResult r;
    fs::path evidence = work;
    if (f.place == Place::plain) {
        fs::copy(seed, work, fs::copy_options::recursive);
        r = f.s.run_in(work, {}, script, f.env);
    }
#if !defined(_WIN32)
    if (f.place == Place::small_disk) {
        fs::create_directories(work);
        r = f.s.run_in(work, small_disk_wrapper(work, seed, after, f.room_kib, f.roomy_unzip), script, f.env);
        evidence = after;
    } else if (f.place == Place::other_user) {
        fs::copy(seed, work, fs::copy_options::recursive);
        // The other user reaches the scenario folder and writes its call log there.
        fs::permissions(f.s.cwd(), fs::perms::all);
        // What the test wrote is root's, mode 755: the other user cannot write it.
        if (f.writable_unzip) {
            fs::create_directories(work / "fmu");
            fs::permissions(work / "fmu", fs::perms::all);
        }
        fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        r = f.s.run_in(work, other_user_wrapper(work), script, f.env);
    }
#endif
    ASSERT_NE(125, r.exit_code) << "the small disk could not be set up: " << r.err;
    const std::vector<std::string> lines = f.s.lines();
    auto at = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(row.call, 0) == 0; });
    SCOPED_TRACE(std::string(row.label) + " (" + row.knob + ")\n" + r.out + r.err);

    if (row.outcome == Outcome::dies) {
        // The FMU runs in the solver's process: the host ends inside the call.
        EXPECT_NE(0, r.exit_code);
        EXPECT_EQ(lines.end(), at) << "the host printed the result of the dying call";
        EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "end"));
    } else {
        ASSERT_EQ(0, r.exit_code) << "the host did not survive";
        ASSERT_NE(lines.end(), at) << row.call;
        if (row.outcome == Outcome::fails) {
            EXPECT_NE(std::string::npos, at->find(" err=1")) << *at;
            ASSERT_LT(at + 1, lines.end());
            std::string text = row.text;
            for (const auto& name : {std::make_pair(std::string("<archive>"), config.path),
                                     std::make_pair(std::string("<work>"), work.string())})
                for (std::size_t p = text.find(name.first); p != std::string::npos; p = text.find(name.first))
                    text.replace(p, name.first.size(), name.second);
            const std::string got = *(at + 1), want = exc(text);
            if (row.prefix) {
                EXPECT_EQ(0u, got.rfind(want.substr(0, want.size() - 1), 0)) << got;
            } else {
                EXPECT_EQ(want, got);
            }
        } else {
            for (const std::string& l : lines) {
                if (l.find(" err=") == std::string::npos) continue;
                EXPECT_NE(std::string::npos, l.find(" err=0")) << l;
            }
        }
        const std::vector<std::string> tail(lines.end() - 4, lines.end());
        const std::vector<std::string> want = {"Terminate err=0", "EXC sev=2 \"\"", "Mapped " + binary + " 0",
                                               "end"};
        EXPECT_EQ(want, tail);
        // The instance was freed before its binary went, and it ran no more.
        const auto calls = f.s.calls();
        // A load that failed ran no FMU code, neither its own nor an earlier unpack's.
        if (row.outcome == Outcome::fails && std::string(row.call) == "Initialize") {
            EXPECT_TRUE(calls.empty());
        }
        if (!calls.empty() && calls.front().rfind("fmi2Instantiate", 0) == 0) {
            EXPECT_EQ("fmi2FreeInstance()", calls.back());
            EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "fmi2FreeInstance()"));
        }
    }

    // Leftovers: no temporary file, the unzip folder as expected, every file
    // that was there before still whole, nothing else written.
    for (const std::string& p : importtest::tree(evidence)) {
        EXPECT_EQ(std::string::npos, p.find(".unpacking")) << p;
    }
    const Files now = files_below(evidence);
    Files unzip, others;
    const std::string unzip_prefix = "fmu/" + kName + "/";
    for (auto& e : now) (e.first.rfind(unzip_prefix, 0) == 0 ? unzip[e.first.substr(unzip_prefix.size())]
                                                               : others[e.first]) = e.second;
    std::set<std::string> expected_names, names;
    for (auto& e : f.expected) expected_names.insert(e.first);
    for (auto& e : unzip) names.insert(e.first);
    EXPECT_EQ(expected_names, names);
    for (auto& e : f.expected) {
        if (!unzip.count(e.first)) continue;
        EXPECT_TRUE(unzip[e.first] == e.second) << e.first << " is not whole";
    }
    for (auto& b : before) {
        if (b.first.rfind(unzip_prefix, 0) == 0) continue;
        ASSERT_TRUE(others.count(b.first)) << b.first << " was lost";
        if (b.first == "fmilog.txt") {
            EXPECT_EQ(0u, others[b.first].rfind(b.second, 0)) << "the earlier log was cut";
        } else {
            EXPECT_TRUE(others[b.first] == b.second) << b.first << " changed";
        }
    }
    for (auto& o : others) {
        if (before.count(o.first) || o.first == "fmu/." + kName + ".lock" || o.first == "fmu/." + kName + ".entries")
            continue;
        EXPECT_EQ("fmilog.txt", o.first) << "written beside the unzip folder";
    }
    // The log holds whole lines only, whatever room it had.
    if (others.count("fmilog.txt")) {
        const std::string& log = others["fmilog.txt"];
        EXPECT_TRUE(log.empty() || log.back() == '\n')
            << "fmilog.txt ends inside a line: ..." << log.substr(log.size() > 80 ? log.size() - 80 : 0);
    }
    EXPECT_TRUE(slurp(config.path) == archive_before) << "the archive changed";
    if (!f.log_holds.empty()) {
        EXPECT_NE(std::string::npos, others["fmilog.txt"].find(f.log_holds)) << others["fmilog.txt"];
    }
    if (f.place == Place::other_user && f.env.count("KOVRA_FMI_LOG")) {
        EXPECT_FALSE(others.count("fmilog.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FaultTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.label); });

}  // namespace
