// The resource directory of an instance, chosen from the location the master
// passes to fmi2Instantiate.
#pragma once

#include <string>

struct FmuInstance;

// Fills c->resourceDir; on failure reports through c and returns -1.
int ChooseResourceDir(FmuInstance* c, const char* location);

// The location error: standard-error line and report; returns -1.
int ReportInvalidLocation(FmuInstance* c);

// Platform part. Turns a location into the local path D to test; false when
// it cannot be converted, with `why` empty for a location that is no file
// URL, else the text of the failure (reported by the caller).
bool LocationToPath(const std::string& location, std::string& path, std::string& why);
// Turns a text kept because it ends in "resources" into the stored form.
bool ChosenToStored(const std::string& chosen, std::string& stored, std::string& why);
bool PathExists(const std::string& path);
// Whether the chosen folder can be the current folder of the slave and of
// the programs it starts (Windows: below MAX_PATH, with room for the names
// the slave opens in it); false with the text to report.
bool FolderFitsThisSystem(const std::string& folder, std::string& why);
// Whether the folder also leaves room for every name a run of the model
// (its modelIdentifier and product type from modelInfo.xml) writes in it
// (Windows: the folder, a backslash and the longest such name below
// MAX_PATH); false with the text to report.
bool RunFitsThisSystem(const std::string& folder, const std::string& model, int productType, std::string& why);
// Reports through c when the chosen folder leaves no room for the run's
// names (RunFitsThisSystem); returns -1 then, else 0.
int CheckRunRoom(FmuInstance* c, const std::string& model, int productType);
// Reports a failed conversion.
void ReportConversionFailure(FmuInstance* c, const std::string& why);
