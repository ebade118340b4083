// The process-wide state of the KEI layer, shared by the KEI_* functions
// (kovra_plant.cpp) and the start-up (sim_int.cpp). KEI_Outputs and
// KEI_Update may run on the caller's background thread while KEI_Exception
// runs on its own, so `ok` and `error_msg` are published together: the text
// changes under one lock, `ok` is an atomic flag stored after the text, and
// a reader that sees a text reads it with the flag under the lock. A result
// without a text (every successful step) takes no lock. The lock is never
// held across a plant call. Everything else belongs to the caller's thread.
#pragma once

#include <cstddef>
#include <string>

namespace kei {

struct Layer {
    int animation_mode = 0;     // 1 View mode (Kovra Plenk), else Solver mode
    int _simulation_mode_ = 0;  // 0 continuous, else discrete
    int _initialized = 0;
    int _numOutputs_ = 0;
};
Layer& layer();

// The success flag of the last plant call.
int ok();
// Stores a plant result; on 0 the text goes with it, in one step.
void publish(int result, const std::string& failureText);
// ok 0 with this text.
void fail(const std::string& text);
// Sets ok and leaves the text as it is.
void setOk(int value);
// Appends to the text as it is.
void appendText(const std::string& suffix);
// A copy of the text (at most room - 1 bytes and the zero) read together
// with ok: 1 when the last plant call failed, else 0.
int snapshot(char* text, std::size_t room);

// A formatted text of any length.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...);

// ERROR_MSG_CTRL when it is set and not empty, the variable then cleared;
// empty otherwise.
std::string takePlantText();
// Clears ERROR_MSG_CTRL.
void clearPlantText();

}  // namespace kei
