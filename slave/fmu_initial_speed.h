// The initial-speed run of exit-initialization: a changed initial speed,
// turned from the model's units into the event file's, is written by a small
// script into the event xml file that the model's command file names.
#pragma once

#include <string>

struct FmuInstance;

// The speed factor between model file and event file: (model length / event
// length) / (model time / event time); 1.0 when <M>.kvd (or <M>.kvde), the
// event xml name in <M>.kcf or the event file cannot be read. Relative to the
// working directory.
double InitialSpeedFactor(FmuInstance* c, const std::string& model);

// The initial-speed step, with the working directory the resource directory
// and the installation directory found there (empty: none). Runs only for the
// vehicle and drivetrain products when initialSpeed is declared and changed;
// warns and goes on on every failure. The product's status and log are not
// examined and nothing is backed up.
void RunInitialSpeedStep(FmuInstance* c, const std::string& installationDirectory);
