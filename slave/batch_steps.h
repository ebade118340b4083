// The batch runs of exit-initialization, made with the resource directory
// as the working directory: the parameter-setting run and the initial-speed
// run. Each warns and goes on on every failure.
#pragma once

#include <string>

struct FmuInstance;

// With the installation directory found (empty: none). The result is
// InvokeKovra's, or 0 when the step was skipped.
int RunParameterSettingStep(FmuInstance* c, const std::string& installationDirectory);

// A vehicle or drivetrain model whose initial speed the master changed.
void RunInitialSpeedStep(FmuInstance* c, const std::string& installationDirectory);
