// The background solver thread of a communication scale above 1: it evaluates
// the plant once per macro period and publishes the result into the output
// history when the next hand-over allows it.
#pragma once

struct FmuInstance;

// Starts the thread with a clean hand-over (the last step of
// exit-initialization). 0, or -1 after reporting to c.
int StartStepThread(FmuInstance* c);

// The thread body.
void StepKovra();

// Master side of a hand-over: publish the pending evaluation and wait until
// the thread has done so. Nothing without a pending evaluation.
void CollectPendingEvaluation();

// Hands the inputs in in_temp and the time in time_temp to the thread.
void HandOverEvaluation();

// Stops and joins the thread, then destroys the hand-over; nothing when no
// thread runs.
void StopStepThread();
