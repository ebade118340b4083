// Model parameters as the batch runs see them: which slots take part, how
// their names split, the choice texts of their descriptions, and the
// warnings about them.
#pragma once

#include <string>
#include <vector>

#include "fmu2_model.h"

// The declared and changed model parameters of a datatype, in value-reference
// order.
std::vector<FmuVariable*> ModelParameters(FmuInstance* c, int datatype);

// A parameter name split at its last '.'.
struct ParamName {
    explicit ParamName(const char* name);
    bool split;             // the name holds a '.'
    std::string object;     // "." and the text before the last '.'
    std::string component;  // the text after it
    std::string whole;      // "." and the whole name
};

// The text a value picks from a description listing "<tag>:0=a,1=b": the text
// after ":<value>=" or ",<value>=" (whichever comes first) up to the next ','.
// false when the description lists no text for the value.
bool ChoiceText(const char* description, int value, std::string* choice);

// The slot of a general parameter, when the document declares it with that
// datatype and a value reference inside its slots; NULL otherwise.
FmuVariable* GeneralSlot(FmuInstance* c, int row, int datatype);

// The current animation setting; off when `animation` is not declared.
bool AnimationOn(FmuInstance* c);

// The current road data file, or the empty text when it is not declared or
// would not stay one quoted text of a script (with a warning).
std::string RoadFile(FmuInstance* c);

// Warnings of the batch runs go to standard error with a newline, then to
// the master's logger with fmi2Warning and "WARNING":
// "Invalid <Type> parameter "<name>" encountered. Value would not be modified."
void WarnInvalid(FmuInstance* c, int datatype, const char* name);
