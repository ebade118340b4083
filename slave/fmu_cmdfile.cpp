// The command scripts of the parameter-setting run: one for the vehicle and
// drivetrain products (Brenn, Gyrel), one for the viewing product (Plenk).
// The script lines are the products' command language and are written
// exactly; a changed model parameter becomes one statement, chosen by the
// tag in its description.
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "fmu2_model.h"
#include "fmu2_modelInfo.h"
#include "fmu_batch.h"
#include "fmu_params.h"
#include "script_text.h"
#include "slave_state.h"

namespace {

// Tags are sought anywhere in a parameter's description. The tag found decides which script
// statement a changed value becomes; a parameter holding none of the tags its type accepts only
// gets a warning.
const char kHardPoint[] = "HARD_POINT:";
const char kParameterVariable[] = "PARAMETER_VARIABLE:";
const char kGeneralPartProperty[] = "GENERAL_PART_PROPERTY:";
const char kUdeDesignVariable[] = "UDE_DESIGN_VARIABLE:";
const char kPropertyFile[] = "PROPERTY_FILE:";
const char kAssemblyVariant[] = "ASSEMBLY_VARIANT:";
const char kEvent[] = "EVENT:";

// Written immediately before each event-set import in the vehicle script, so the import runs with
// this environment variable set in the product's Python.
const char kImportAlertButton[] =
    "var set var=.controls.pyexe integer = (eval(run_python_code(\"import "
    "os;os.environ['OZR_ALERT_BUTTON']='2'\")))";
// A format with one %s for the event-set file; WriteEventBlock spells out the same statement
// inline.
const char kImportEventSet[] =
    "var set var=.controls.pyexe integer = "
    "(eval(run_python_code(\"__BRENN_EB.import_event_set('%s')\")))";

// The suffixes of the files the vehicle script removes before its analysis,
// and of those it moves aside for post-processing after it.
const char* const kRemovedBefore[] = {".req", ".res", ".kvd", ".kcf", "_controls.kcf"};
// These must stay the same three files that WritePostprocessing hands to the post-processing calls
// as _bak copies and removes afterwards.
const char* const kPostprocessed[] = {".kvd", ".kcf", "_controls.kcf"};

// A tag counts wherever it occurs in the description, not just at its start; strstr needs a
// non-null description.
bool Has(const FmuVariable& slot, const char* tag) {
    return std::strstr(slot.description, tag) != nullptr;
}

// The first of the tags, in the order given, that the description holds.
const char* FirstTag(const FmuVariable& slot, std::initializer_list<const char*> tags) {
    // Priority follows the list, not the description: for a description holding both EVENT: and
    // PARAMETER_VARIABLE:, IntegerTag returns kParameterVariable. The pointer returned is the tag
    // constant itself, which is why callers compare tags with ==.
    for (const char* tag : tags)
        if (Has(slot, tag)) return tag;
    return nullptr;
}
// An integer tagged EVENT: is treated as an event only when none of the four earlier tags is also
// present.
const char* IntegerTag(const FmuVariable& slot) {
    return FirstTag(slot,
                    {kParameterVariable, kUdeDesignVariable, kPropertyFile, kAssemblyVariant, kEvent});
}

// Where a text from outside would end a quoted script text or line.
bool Quotable(const char* text) { return std::strpbrk(text, "\"\r\n") == nullptr; }

// A string slot's text, or the empty text when it has none.
const char* Text(const FmuVariable& slot) { return slot.value->string ? slot.value->string : ""; }

// The vehicle script's working values.
struct BrennValues {
    std::string E;  // event instance name
    std::string F;  // event-set file
    std::string X;  // event xml name
    std::string P;  // output prefix
    std::string Q;  // output suffix
};

// The k-th piece of text cut at every '.', empty pieces skipped (k from 1).
std::string DotPiece(const std::string& text, int k) {
    // For "a..b.c" and k = 2, the pieces are "a" at 0, then an empty piece at 2 that is skipped,
    // then "b", which is returned. The loop runs while at <= size so the piece after the last dot
    // is still seen. An empty text, a k of zero or less, or too few pieces give the empty string.
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        // Short-circuiting means k is only counted down for non-empty pieces.
        if (end > at && --k == 0) return text.substr(at, end - at);
        at = end + 1;
    }
    return std::string();
}

// Opening the file for reading is the whole test, so a missing file and one this process may not
// read both give false.
bool CanRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

// Writes lines that import the event set only when instance E is not yet in the product's
// database, then find E inside the set in Python and give it the output prefix and suffix.
// Python's split('.') keeps empty pieces, unlike DotPiece, so for E = ".lib.set.evt" index 3 is
// "evt". The set name is F up to its first dot, e.g. "set" from "set.esf".
void WriteEventBlock(ScriptText& s, const BrennValues& v) {
    s.Line("if condition=(!db_exists('%s'))", v.E.c_str());
    // Readability of F is tested now, when the script is generated, not when the product runs it.
    // An empty or unreadable F leaves the if block empty, but the later lines still use F.
    if (!v.F.empty() && CanRead(v.F)) {
        s.Line("   %s", kImportAlertButton);
        s.Line("   var set var=.controls.pyexe integer = "
               "(eval(run_python_code(\"__BRENN_EB.import_event_set('%s')\")))",
               v.F.c_str());
    }
    s.Line("end");
    s.Line("var set var=.controls.pyexe integer = (eval(run_python_code(\"from qel.KOVRA.brenn "
           "import brenn_event_utils\")))");
    s.Line("var set var=.controls.pyexe integer = (eval(run_python_code(\"evtSetName = '%s'\")))",
           v.F.c_str());
    s.Line("var set var=.controls.pyexe integer = (eval(run_python_code(\"evtSetName = "
           "evtSetName.split('.')[0]\")))");
    s.Line("var set var=.controls.pyexe integer = (eval(run_python_code(\"evtName = '%s'\")))",
           v.E.c_str());
    s.Line("var set var=.controls.pyexe integer = (eval(run_python_code(\"evtName = "
           "evtName.split('.')[3]\")))");
    s.Line("var set var=.controls.pyexe integer = (eval(run_python_code(\"evtIns = "
           "brenn_event_utils.get_event_instance(__BRENN_FP[evtSetName], evtName)\")))");
    s.Line("var set var=.controls.pyexe integer = "
           "(eval(run_python_code(\"evtIns.output_prefix('%s')\")))",
           v.P.c_str());
    s.Line("var set var=.controls.pyexe integer = "
           "(eval(run_python_code(\"evtIns.output_suffix('%s')\")))",
           v.Q.c_str());
}

// Writes a nested check: the assembly class must exist, then X.xml, then the road file R, and only
// with all three is the files-only analysis submitted. Each failing level writes one ERROR line to
// S.log, closes it and returns from the script, so nothing after this block runs.
void WriteFullVehicleAnalysis(ScriptText& s, const std::string& S, const std::string& A,
                              const BrennValues& v, const std::string& R) {
    const char* const sl = S.c_str();
    s.Line("if cond = (ASSEMBLY_CLASS_EXISTS(\"full_vehicle\"))");
    s.Line("   if cond = (file_exists(\"%s.xml\"))", v.X.c_str());
    s.Line("      variable set variable_name = .controls.assembly obj = (stoo(\"%s\"))", A.c_str());
    s.Line("      if cond = (file_exists(\"%s\"))", R.c_str());
    s.Line("         brenn analysis full_vehicle sdi submit &");
    s.Line("            assembly = (eval(.controls.assembly)) &");
    s.Line("            variant = (eval(.controls.assembly[1].active_variant)) &");
    s.Line("            output_prefix = \"%s\" &", v.P.c_str());
    s.Line("            output_suffix = \"%s\" &", v.Q.c_str());
    s.Line("            road_data_file = \"%s\" &", R.c_str());
    // Properties are read only when .controls.ParamFmuRun is absent; WriteBrennCmdFile sets it
    // when the assembly is opened from the working directory instead of a database.
    s.Line("            read_properties = (eval(yes_no(!db_exists('.controls.ParamFmuRun')))) &");
    s.Line("            dcf_file = \"%s.xml\" &", v.X.c_str());
    s.Line("            analysis_mode = files_only &");
    s.Line("            load_results = yes &");
    s.Line("            log_file = no &");
    s.Line("            caller = macro &");
    s.Line("            error_variable = .controls.errflag");
    s.Line("%s", "");
    s.Line("         if cond = (.controls.errflag)");
    // Line formats printf-style, so %%s reaches the script as a literal %s, the product's own
    // format for the values text.
    s.Line("            file text write file_name = \"%s.log\" format = \"%%s\" values = "
           "\"ERROR:Files only analysis did not succeed.\"",
           sl);
    s.Line("            file text close file_name = \"%s.log\"", sl);
    s.Line("            return");
    s.Line("         end");
    s.Line("      else");
    s.Line("         file text write file_name = \"%s.log\" format = \"%%s\" values = \"ERROR:RDF "
           "file required for SDI analysis not found. Parameters cannot be modified.\"",
           sl);
    s.Line("         file text close file_name = \"%s.log\"", sl);
    s.Line("         return");
    s.Line("      end");
    s.Line("   else");
    s.Line("      file text write file_name = \"%s.log\" format = \"%%s\" values = \"ERROR:XML "
           "file required for SDI analysis not found. Parameters cannot be modified.\"",
           sl);
    s.Line("      file text close file_name = \"%s.log\"", sl);
    s.Line("      return");
    s.Line("   end");
    s.Line("else");
    s.Line("   file text write file_name = \"%s.log\" format = \"%%s\" values = \"ERROR:%s.asy "
           "is not a full_vehicle assembly. Parameters cannot be modified.\"",
           sl, A.c_str());
    s.Line("   file text close file_name = \"%s.log\"", sl);
    s.Line("   return");
    s.Line("end");
    s.Line("%s", "");
}

// Each analysis output is first renamed to a _bak copy; any failure logs an error and returns. The
// post-processing calls then rebuild the plain files from the copies, using the collected
// property-file texts in .controls.ignorelist, and finally the copies are removed.
void WritePostprocessing(ScriptText& s, const std::string& S, const std::string& M,
                         const std::vector<std::string>& ignored) {
    const char* const sl = S.c_str();
    const char* const m = M.c_str();
    for (const char* suffix : kPostprocessed) {
        s.Line("if cond = (rename_file(\"%s%s\",\"%s%s_bak\") != 0)", m, suffix, m, suffix);
        s.Line("   file text write file_name = \"%s.log\" format = \"%%s\" values = \"ERROR:Could "
               "not rename %s%s file after analysis for postprocessing. Check if it is "
               "generated.\"",
               sl, m, suffix);
        s.Line("   file text close file_name = \"%s.log\"", sl);
        s.Line("   return");
        s.Line("end");
    }
    s.Line("%s", "");
    // The list is reset to empty, then each item is stored at index 1, 2, ... in the order
    // collected.
    s.Line("variable set variable_name = .controls.ignorelist string_value = \"\"");
    int k = 0;
    // Each item already passed Quotable in WriteBrennCmdFile, so it cannot end the quoted text.
    for (const std::string& item : ignored)
        s.Line("variable modify variable_name = .controls.ignorelist string_value = \"%s\" index "
               "= %d",
               item.c_str(), ++k);
    // The path append makes fmi_utils importable for the three calls below.
    s.Line("variable set variable_name = .controls.errflag int = (eval(run_python_code(\"import "
           "os,sys ;sys.path.append(os.path.join(os.environ['topdir'], 'controls', "
           "'utils'))\")))");
    s.Line("variable set variable_name = .controls.errflag int = (eval(run_python_code(\"import "
           "fmi_utils ; fmi_utils.postprocess_kvd('%s.kvd_bak', '%s.kvd', "
           "'.controls.ignorelist')\")))",
           m, m);
    s.Line("variable set variable_name = .controls.errflag int = (eval(run_python_code(\"import "
           "fmi_utils ; fmi_utils.postprocess_kcf('%s.kcf_bak', '%s.kcf')\")))",
           m, m);
    s.Line("variable set variable_name = .controls.errflag int = (eval(run_python_code(\"import "
           "fmi_utils ; fmi_utils.postprocess_kcf('%s_controls.kcf_bak', '%s_controls.kcf')\")))",
           m, m);
    s.Line("%s", "");
    s.Line("%s", "");
    s.Line("var set var = .controls.errflag int = (eval(remove_file(\"%s.kvd_bak\")))", m);
    s.Line("var set var = .controls.errflag int = (eval(remove_file(\"%s.kcf_bak\")))", m);
    s.Line("var set var = .controls.errflag int = (eval(remove_file(\"%s_controls.kcf_bak\")))", m);
}

}  // namespace

// Scans <model>.kcf for the first line holding both "string=" and "string/", and stores what
// follows the first "string=" up to the next ".xml"; a qualifying line with string=ev1.xml stores
// "ev1". Only a file that cannot be opened gives -1, with a warning. When no line matches it still
// returns 0 and *xml keeps its previous value.
int FindEventXml(FmuInstance* c, const std::string& model, std::string* xml) {
    std::ifstream in(model + ".kcf", std::ios::binary);
    if (!in) {
        fmu_report_twin(c, fmi2Warning, "WARNING", "",
                        "Failed to read %s.kcf file to retrieve xml name.", model.c_str());
        return -1;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::size_t key = line.find("string=");
        // "string/" may occur anywhere on the line, before or after the key.
        if (key == std::string::npos || line.find("string/") == std::string::npos) continue;
        key += std::strlen("string=");
        std::size_t end = line.find(".xml", key);
        if (end == std::string::npos) continue;
        *xml = line.substr(key, end - key);
        break;
    }
    return 0;
}

// Builds the whole vehicle script in memory and writes it to S; S with .log added is the script's
// log. Steps: open the assembly, import a given event set, apply changed parameters by type,
// delete old outputs, then analyse and post-process or restore the _ori files, then export
// animation files. *runNeeded is only ever set to 1, so the caller must start it at 0. Returns -1
// when <M>.kcf is needed but unreadable or the file cannot be written, else 0.
int WriteBrennCmdFile(const std::string& S, const std::string& A, const std::string& V,
                      FmuInstance* c, const std::string& M, int* runNeeded,
                      const std::string& eventSetName, const std::string& eventSetFile) {
    BrennValues v;
    v.F = eventSetFile;
    // The event xml name is only used by the full-vehicle analysis, the path taken unless both
    // event-set name and file are given.
    if (eventSetName.empty() || eventSetFile.empty()) {
        if (FindEventXml(c, M, &v.X) == -1) return -1;
    }
    // M = "car_v2" gives prefix "car" and suffix "v2"; "car_" gives "car" and an empty suffix;
    // "car" keeps the whole name as prefix.
    std::size_t underscore = M.rfind('_');
    if (underscore == std::string::npos) {
        v.P = M;  // no suffix to split off
    } else {
        v.P = M.substr(0, underscore);
        v.Q = M.substr(underscore + 1);
    }
    const char* const sl = S.c_str();
    const char* const m = M.c_str();
    const char* const a = A.c_str();
    ScriptText s;
    s.Line("if condition = (eval(!DB_EXISTS(\".controls\")))");
    s.Line("   plugin load plugin_name = \"controls\"");
    s.Line("end");
    s.Line("%s", "");
    s.Line("var set var = .controls.errflag int = 0");
    s.Line("var set var = .controls.cwd string = (eval(GETCWD()))");
    s.Line("%s", "");
    s.Line("file text open file_name = \"%s.log\" open_mode = overwrite", sl);
    s.Line("%s", "");
    // With <M>.cdb present the assembly is opened from that database's table. Otherwise it comes
    // from the working directory, and ParamFmuRun is set so the full-vehicle analysis does not
    // read property files.
    s.Line("if condition=(file_exists('%s.cdb'))", m);
    s.Line("   brenn toolkit database add database_name=%s database_path='%s.cdb' "
           "update_cfg_file=no",
           m, m);
    s.Line("   brenn files assembly open assembly_name = \"<%s>/assemblies.tbl/%s.asy\" variant = "
           "%s error_variable = .controls.errflag",
           m, a, V.c_str());
    s.Line("else");
    s.Line("   brenn files assembly open assembly_name = (eval(.controls.cwd//\"/%s.asy\")) "
           "variant = %s error_variable = .controls.errflag",
           a, V.c_str());
    s.Line("   !The below variable is used in mac_ana_ful_sdi_sub to prevent reading of property "
           "files when running the below analysis.");
    s.Line("   variable set variable=.controls.ParamFmuRun integer=1");
    s.Line("end");
    s.Line("%s", "");
    // errflag was zeroed at the top, so only the assembly open can raise it here.
    s.Line("if cond = (.controls.errflag)");
    s.Line("   file text write file_name = \"%s.log\" format = \"%%s\" values = \"ERROR:Could not "
           "open assembly %s.asy.\"",
           sl, a);
    s.Line("   file text close file_name = \"%s.log\"", sl);
    s.Line("   return");
    s.Line("else");
    s.Line("   file text write file_name = \"%s.log\" format = \"%%s\" values = \"Opened the "
           "assembly %s.asy successfully.\"",
           sl, a);
    s.Line("end");
    s.Line("%s", "");

    // Only with both given is E set this early. Then assembly-variant updates target the event
    // instance, and the final analysis executes the event instead of the full-vehicle check.
    if (!eventSetName.empty() && !eventSetFile.empty()) {
        v.E = eventSetName;
        s.Line("%s", kImportAlertButton);
        s.Line(kImportEventSet, v.F.c_str());
        s.Line("%s", "");
    }

    // A PARAMETER_VARIABLE real updates the whole dotted name. The other three tags update the
    // last part of the name on the object before it, e.g. "arm.mass" updates "mass" on ".arm"; an
    // undotted name with them writes nothing and no warning. %25.17e gives 17 significant digits,
    // enough to carry a double unchanged.
    for (FmuVariable* p : ModelParameters(c, DT_REAL)) {
        *runNeeded = 1;
        ParamName n(p->name);
        const char* tag =
            FirstTag(*p, {kHardPoint, kParameterVariable, kGeneralPartProperty, kUdeDesignVariable});
        if (tag == kParameterVariable) {
            s.Line("brenn standard_interface update object = %s parameters = \"real\" new_values "
                   "= \"%25.17e\"",
                   n.whole.c_str(), p->value->real);
        } else if (tag) {
            if (n.split)
                s.Line("brenn standard_interface update object = %s parameters = \"%s\" "
                       "new_values = \"%25.17e\"",
                       n.object.c_str(), n.component.c_str(), p->value->real);
        } else {
            WarnInvalid(c, DT_REAL, p->name);
        }
    }

    // A first pass over events only, so every event block precedes the second pass's updates, and
    // v.E already names the last event when assembly variants are written.
    for (FmuVariable* p : ModelParameters(c, DT_INTEGER)) {
        if (IntegerTag(*p) != kEvent) continue;
        std::string choice;
        if (!ChoiceText(p->description, p->value->integer, &choice)) {
            WarnInvalid(c, DT_INTEGER, p->name);
            continue;
        }
        // Clearing the speed's changed flag makes the separate initial-speed step, which runs only
        // for a changed speed, skip it whenever an event is chosen.
        if (FmuVariable* speed = GeneralSlot(c, GP_INITIAL_SPEED, DT_REAL)) speed->changed = 0;
        v.E = choice;
        if (eventSetFile.empty()) {
            // Each event names its own set: a later block must not import an
            // earlier parameter's file.
            std::string piece = DotPiece(v.E, 2);
            // E = ".lib.set.evt" gives F = "set.esf"; an E without a second piece gives an empty
            // F, so that block imports nothing.
            v.F = piece.empty() ? std::string() : piece + ".esf";
        }
        WriteEventBlock(s, v);
    }

    // Every changed integer forces an analysis, events included, though EVENT-tagged ones write
    // nothing more here.
    for (FmuVariable* p : ModelParameters(c, DT_INTEGER)) {
        *runNeeded = 1;
        ParamName n(p->name);
        int value = p->value->integer;
        const char* tag = IntegerTag(*p);
        if (tag == kParameterVariable) {
            s.Line("brenn standard_interface update object = %s parameters = \"integer\" "
                   "new_values = \"%d\"",
                   n.whole.c_str(), value);
        } else if (tag == kUdeDesignVariable) {
            if (n.split)
                s.Line("brenn standard_interface update object = %s parameters = \"%s\" "
                       "new_values = \"%d\"",
                       n.object.c_str(), n.component.c_str(), value);
        } else if (tag == kPropertyFile) {
            if (n.split)
                s.Line("brenn standard_interface update object = %s parameters = "
                       "\"property_file_index\" new_values = \"%d\"",
                       n.object.c_str(), value);
        } else if (tag == kAssemblyVariant) {
            // Without an event the variant goes to the assembly object "." + A. With one, it is
            // set as the event instance's variant through two temporary variables, deleted again
            // after the update.
            std::string choice;
            if (!ChoiceText(p->description, value, &choice)) {
                WarnInvalid(c, DT_INTEGER, p->name);
            } else if (v.E.empty()) {
                s.Line("brenn standard_interface update object = .%s parameters = \"variant\" "
                       "new_values = \"%s\"",
                       a, choice.c_str());
            } else {
                s.Line("var set var = .brenn.variables.tmp_attr string = \"variant\"");
                s.Line("var set var = .brenn.variables.tmp_vals string = %s", choice.c_str());
                s.Line("brenn analysis instance event update instance = %s attributes = "
                       ".brenn.variables.tmp_attr values = .brenn.variables.tmp_vals",
                       v.E.c_str());
                s.Line("var del var = .brenn.variables.tmp_vals, .brenn.variables.tmp_attr");
            }
        } else if (tag != kEvent) {
            WarnInvalid(c, DT_INTEGER, p->name);
        }
    }

    // Booleans are never applied, but each changed one still forces the analysis.
    for (FmuVariable* p : ModelParameters(c, DT_BOOLEAN)) {
        *runNeeded = 1;
        WarnInvalid(c, DT_BOOLEAN, p->name);
    }

    std::vector<std::string> ignored;
    for (FmuVariable* p : ModelParameters(c, DT_STRING)) {
        *runNeeded = 1;
        ParamName n(p->name);
        const char* value = Text(*p);
        bool quotable = Quotable(value);
        // A PROPERTY_FILE text joins the ignore list wherever that tag sits in the description,
        // even when an earlier tag decides the update below.
        if (Has(*p, kPropertyFile) && quotable) ignored.push_back(value);
        const char* tag = FirstTag(
            *p, {kParameterVariable, kGeneralPartProperty, kUdeDesignVariable, kPropertyFile});
        // A GENERAL_PART_PROPERTY or untagged string, or a text with a quote or line break, is
        // only warned about; a null value counts as the empty text and is written.
        if (!tag || tag == kGeneralPartProperty || !quotable) {
            WarnInvalid(c, DT_STRING, p->name);
        } else if (tag == kParameterVariable) {
            s.Line("brenn standard_interface update object = %s parameters = \"string\" "
                   "new_values = \"%s\"",
                   n.whole.c_str(), value);
        } else if (n.split) {
            s.Line("brenn standard_interface update object = %s parameters = \"%s\" new_values "
                   "= \"%s\"",
                   n.object.c_str(), n.component.c_str(), value);
        }
    }

    s.Line("%s", "");
    // The old outputs are deleted in both branches below, so without an analysis the _ori renames
    // are what bring back the .kvd and .kcf files.
    for (const char* suffix : kRemovedBefore) {
        s.Line("if cond = (file_exists(\"%s%s\"))", m, suffix);
        s.Line("   var set var = .controls.errflag int = (eval(remove_file(\"%s%s\")))", m, suffix);
        s.Line("   if cond = (.controls.errflag)");
        s.Line("      file text write file_name = \"%s.log\" format = \"%%s\" values = "
               "\"ERROR:Could not delete %s%s file before analysis.\"",
               sl, m, suffix);
        s.Line("      file text close file_name = \"%s.log\"", sl);
        s.Line("      return");
        s.Line("   end");
        s.Line("end");
    }
    s.Line("%s", "");

    bool animation = AnimationOn(c);
    bool analysis = *runNeeded != 0;
    // With g_settings.rt_animation zero and the animation slot true, the animation variable is set
    // and the analysis runs even when no parameter changed.
    if (g_settings.rt_animation == 0 && animation) {
        s.Line("var set var = .BRENN.variables.RTA_xsv_animation string = \"ON\"");
        s.Line("%s", "");
        analysis = true;
    }
    if (analysis) {
        // The event instance is executed only when both its name and its set file are known.
        // Otherwise the full-vehicle checks are written, with RoadFile's text, empty when missing
        // or unquotable.
        if (!v.E.empty() && !v.F.empty()) {
            s.Line("brenn analysis instance event execute instance_name = %s analysis_mode = "
                   "files_only",
                   v.E.c_str());
            s.Line("%s", "");
            s.Line("%s", "");
        } else {
            WriteFullVehicleAnalysis(s, S, A, v, RoadFile(c));
        }
        WritePostprocessing(s, S, M, ignored);
    } else {
        s.Line("var set var = .controls.errflag int = "
               "(eval(rename_file(\"%s.kvd_ori\",\"%s.kvd\")))",
               m, m);
        s.Line("var set var = .controls.errflag int = "
               "(eval(rename_file(\"%s.kcf_ori\",\"%s.kcf\")))",
               m, m);
        s.Line("var set var = .controls.errflag int = "
               "(eval(rename_file(\"%s_controls.kcf_ori\",\"%s_controls.kcf\")))",
               m, m);
    }

    // Animation export is written whether or not an analysis was, after the rtanimation directory
    // under the working directory is removed.
    if (animation) {
        s.Line("%s", "");
        s.Line("var set var = .controls.errflag int = "
               "(eval(RMRDIR(GETCWD()//\"/rtanimation\")))");
        s.Line("brenn toolkit export RTA files assembly = (eval(stoo(\"%s\"))) destination_dir = "
               "(eval(cdb_nt2unix_path(GETCWD()//\"/rtanimation\")))",
               a);
    }
    s.Line("%s", "");
    s.Line("file text close file_name = \"%s.log\"", sl);
    return WriteWholeFile(S, s.text()) ? 0 : -1;
}

// Builds the viewing product's script: it reads <M>.cmd_ori and applies each changed parameter as
// a statement. Then it writes <M>.cmd and <M>.kvd from the resulting model or, when nothing
// changed, renames the two _ori files back. *runNeeded is only set to 1 here and is tested at the
// end, so the caller must start it at 0.
int WritePlenkCmdFile(const std::string& S, FmuInstance* c, const std::string& M, int* runNeeded) {
    const char* const m = M.c_str();
    ScriptText s;
    s.Line("if condition = (eval(!DB_EXISTS(\".controls\")))");
    s.Line("   plugin load plugin_name = \"controls\"");
    s.Line("end");
    s.Line("%s", "");
    s.Line("file text open file_name = \"%s.log\" open_mode = overwrite", S.c_str());
    s.Line("%s", "");
    s.Line("file command read file_name = \"%s.cmd_ori\"", m);
    s.Line("%s", "");

    for (FmuVariable* p : ModelParameters(c, DT_REAL)) {
        *runNeeded = 1;
        ParamName n(p->name);
        double value = p->value->real;
        // A hard point changes one coordinate; the other two come from the point's current loc
        // values, so "p1.y_value" keeps p1's x and z. Undotted names are skipped silently; any
        // other component gives a warning.
        if (Has(*p, kHardPoint)) {
            if (!n.split) continue;
            const char* o = n.object.c_str();
            if (n.component == "x_value") {
                s.Line("point modify point_name = %s location = %25.17e, "
                       "(eval(USER_STRING(%s//\".loc_y\"))), (eval(USER_STRING(%s//\".loc_z\")))",
                       o, value, o, o);
            } else if (n.component == "y_value") {
                s.Line("point modify point_name = %s location = "
                       "(eval(USER_STRING(%s//\".loc_x\"))), %25.17e, "
                       "(eval(USER_STRING(%s//\".loc_z\")))",
                       o, o, value, o);
            } else if (n.component == "z_value") {
                s.Line("point modify point_name = %s location = "
                       "(eval(USER_STRING(%s//\".loc_x\"))), (eval(USER_STRING(%s//\".loc_y\"))), "
                       "%25.17e",
                       o, o, o, value);
            } else {
                s.Line("%s", "");
                WarnInvalid(c, DT_REAL, p->name);
            }
        } else if (Has(*p, kParameterVariable)) {
            s.Line("variable set variable_name = %s real_value = %25.17e", n.whole.c_str(), value);
        } else if (Has(*p, kGeneralPartProperty)) {
            if (n.split)
                s.Line("part modify rigid_body mass_properties part_name = %s %s = %25.17e",
                       n.object.c_str(), n.component.c_str(), value);
        } else {
            WarnInvalid(c, DT_REAL, p->name);
        }
    }
    // Integers and strings are accepted only with PARAMETER_VARIABLE, strings also only when
    // quotable; every changed one still forces the write-out.
    for (FmuVariable* p : ModelParameters(c, DT_INTEGER)) {
        *runNeeded = 1;
        if (Has(*p, kParameterVariable))
            s.Line("variable set variable_name = %s integer_value = %d",
                   ParamName(p->name).whole.c_str(), p->value->integer);
        else
            WarnInvalid(c, DT_INTEGER, p->name);
    }
    for (FmuVariable* p : ModelParameters(c, DT_BOOLEAN)) {
        *runNeeded = 1;
        WarnInvalid(c, DT_BOOLEAN, p->name);
    }
    for (FmuVariable* p : ModelParameters(c, DT_STRING)) {
        *runNeeded = 1;
        if (Has(*p, kParameterVariable) && Quotable(Text(*p)))
            s.Line("variable set variable_name = %s string_value = \"%s\"",
                   ParamName(p->name).whole.c_str(), Text(*p));
        else
            WarnInvalid(c, DT_STRING, p->name);
    }

    s.Line("%s", "");
    if (*runNeeded) {
        s.Line("file command write entity_name = (eval(db_default(.system_defaults,\"Model\"))) "
               "file_name = \"%s.cmd\"",
               m);
        s.Line("file kovra_data_set write model_name = "
               "(eval(db_default(.system_defaults,\"Model\"))) file_name = \"%s.kvd\"",
               m);
    } else {
        s.Line("var set var = .controls.errflag int = "
               "(eval(rename_file(\"%s.kvd_ori\",\"%s.kvd\")))",
               m, m);
        s.Line("var set var = .controls.errflag int = "
               "(eval(rename_file(\"%s.cmd_ori\",\"%s.cmd\")))",
               m, m);
    }
    s.Line("%s", "");
    s.Line("file text close file_name = \"%s.log\"", S.c_str());
    return WriteWholeFile(S, s.text()) ? 0 : -1;
}
