// The real-time animation steps of exit-initialization (vehicle and
// drivetrain models, after the initial-speed step, the resource directory
// as the working directory): the merge of the changed "RTA:" parameters into
// ./rtanimation/kovrart_xsv_animation.cfg, then the display-variable step.
#pragma once

#include <string>
#include <vector>

#include "fmu2_model.h"

// A changed animation parameter: its slot's name and its value as the
// settings file writes it.
struct RtaChange {
    std::string name;
    std::string text;
};

// Without ./rtanimation neither step runs.
bool HasRtAnimationDirectory();

// The declared, changed "RTA:" slots below each type's model parameters
// (reals also below the first input), in type and value-reference order.
std::vector<RtaChange> CollectRtaChanges(FmuInstance* c);

// Writes the changes into the settings file; warns when the rewrite fails.
void MergeRtAnimationParameters(FmuInstance* c);

// The current value of the `animation` general parameter; off when the model
// information declares none.
bool AnimationParameterOn(const FmuInstance* c);

// Both steps as exit-initialization calls them; `simwbPath` is the SimWB
// run-time library path (empty when none was found).
void UpdateRtAnimation(FmuInstance* c, const char* simwbPath);
