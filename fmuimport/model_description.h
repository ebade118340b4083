// What the layer reads from modelDescription.xml.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fmuimport.h"

namespace fmuimport {

struct Variable {
    std::string name;
    fmi2ValueReference vr = 0;
    fmi2_causality_enu_t causality = fmi2_causality_enu_local;
    fmi2_variability_enu_t variability = fmi2_variability_enu_continuous;
    fmi2_initial_enu_t initial = fmi2_initial_enu_unknown;
    fmi2_base_type_enu_t base_type = fmi2_base_type_real;
    bool has_start = false;
    double real_start = 0.0;
    int int_start = 0;  // integer, enumeration and boolean (0/1) starts
};

struct ModelDescription {
    std::string fmi_version;
    std::string model_name;
    std::string guid;
    bool has_me = false, has_cs = false;
    std::string me_identifier, cs_identifier;
    double tolerance = 1e-4;
    std::size_t event_indicators = 0;
    std::size_t states = 0;  // ModelStructure/Derivatives entries
    std::vector<Variable> variables;
};

// Reads the document; on failure returns false with the reason in error.
bool parse_model_description(const std::string& file, ModelDescription& out, std::string& error);

// Only the root's fmiVersion attribute; "" when the document has none or
// cannot be read.
std::string read_fmi_version(const std::string& file);

// The FMI 2.0 initial of a variable: the given one when the standard allows
// it for causality and variability, else the default of the combination.
fmi2_initial_enu_t effective_initial(fmi2_causality_enu_t causality,
                                     fmi2_variability_enu_t variability, bool given,
                                     fmi2_initial_enu_t initial);

// Locale-independent readers of xs:double, xs:int, xs:unsignedInt, xs:boolean.
bool parse_double(const char* text, double& out);
bool parse_int(const char* text, int& out);
bool parse_unsigned(const char* text, unsigned& out);
bool parse_bool(const char* text, bool& out);

}  // namespace fmuimport
