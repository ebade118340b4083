// The parameter-setting batch run: command scripts for the Kovra products,
// the backup and restore of the model files around the run, and the run
// itself. Every file name is relative to the working directory, which the
// caller has made the resource directory.
#pragma once

#include <string>

struct FmuInstance;

// Copies the event xml name (the text between the first "string=" and the
// first ".xml" after it, on the first line of <M>.kcf holding "string/",
// "string=" and such a ".xml") into *xml. 0 also when no line matches (*xml
// stays as it was); -1 with a warning when <M>.kcf cannot be read.
int FindEventXml(FmuInstance* c, const std::string& model, std::string* xml);

// Writers of the script S. Each model parameter that takes part sets
// *runNeeded. 0 when the script was written whole; -1 when it could not be
// (or, for the vehicle writer, the event xml name could not be looked up).
int WriteBrennCmdFile(const std::string& script, const std::string& assembly,
                      const std::string& variant, FmuInstance* c, const std::string& model,
                      int* runNeeded, const std::string& eventSetName,
                      const std::string& eventSetFile);
int WritePlenkCmdFile(const std::string& script, FmuInstance* c, const std::string& model,
                      int* runNeeded);

// Save (restore 0) or restore (restore 1) the model files of the product
// type. A file the model does not ship gets no backup, and a restore
// removes it: the first save of a folder records which ones were missing
// (in <M>_not_shipped_ori, which the restore removes last). A save that
// cannot record them or move an existing file puts back what it did and
// gives -1; a restore always gives 0.
int BackupFiles(const std::string& model, int restore, int productType);

// Writes S, runs the product on it when needed (else puts the model files
// back as shipped) and reads its log. 0 when the model files are up to
// date; -1 when the script cannot be written or backed up around, the
// product cannot be started or ends abnormally, its log is
// missing or reports an error, or it left one of the files a run
// regenerates (the dataset, the command files) empty or missing (the model
// files are then back as shipped).
int InvokeKovra(const std::string& script, const std::string& launcher, const std::string& model,
                const std::string& assembly, const std::string& variant, FmuInstance* c,
                int productType, const std::string& eventSetName,
                const std::string& eventSetFile);

// The parameter-setting step of exit-initialization, with the installation
// directory found there (empty: none). Warns and goes on on every failure;
// gives InvokeKovra's result, or 0 when the step was skipped.
int RunParameterSettingStep(FmuInstance* c, const std::string& installationDirectory);
