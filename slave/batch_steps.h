// The batch runs of exit-initialization, made with the resource directory
// as the working directory: the parameter-setting run (fmu_batch.h) and the
// initial-speed run. Each warns and goes on on every failure.
#pragma once

#include <string>

#include "fmu_batch.h"

struct FmuInstance;

// A vehicle or drivetrain model whose initial speed the master changed.
void RunInitialSpeedStep(FmuInstance* c, const std::string& installationDirectory);
