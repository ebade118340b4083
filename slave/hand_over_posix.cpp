/*
 * Implements the hand-over with POSIX threads. Each signal pairs a mutex and a condition variable
 * with a pointer to its flag in the shared g_handOver. Raise sets the flag under the lock and
 * wakes one waiter. Take waits until the flag is set and then clears it. CreateHandOver must
 * succeed before any signal is used, and DestroyHandOver ends them.
 */
#include <pthread.h>
#include <sched.h>

#include "hand_over.h"
#include "slave_state.h"

namespace {

struct Signal {
    pthread_mutex_t mutex;
    pthread_cond_t event;
    // Selects which of g_handOver's three flags this signal raises and takes.
    int HandOverFlags::*flag;
};

// Initialised by CreateHandOver, destroyed by DestroyHandOver.
Signal g_start = {{}, {}, &HandOverFlags::CanStepKovra};
Signal g_update = {{}, {}, &HandOverFlags::CanUpdateOutputs};
Signal g_complete = {{}, {}, &HandOverFlags::KovraStepComplete};
Signal* const g_signals[] = {&g_start, &g_update, &g_complete};

pthread_t g_thread;
void (*g_body)() = nullptr;

void Raise(Signal& s) {
    pthread_mutex_lock(&s.mutex);
    // The flag outlives the wakeup: a raise made before anyone waits is still seen by the next
    // Take. Two raises before a take merge into one.
    g_handOver.*s.flag = 1;
    pthread_cond_signal(&s.event);
    pthread_mutex_unlock(&s.mutex);
}

void Take(Signal& s) {
    pthread_mutex_lock(&s.mutex);
    while (g_handOver.*s.flag == 0) pthread_cond_wait(&s.event, &s.mutex);
    // Clearing under the lock hands each raise to exactly one Take.
    g_handOver.*s.flag = 0;
    pthread_mutex_unlock(&s.mutex);
}

void* Run(void*) {
    g_body();
    return nullptr;
}

}  // namespace

const char* CreateHandOver() {
    for (int i = 0; i < 3; ++i) {
        if (pthread_mutex_init(&g_signals[i]->mutex, nullptr) != 0 ||
            pthread_cond_init(&g_signals[i]->event, nullptr) != 0) {
            // A failure at signal i destroys only the signals before it.
            for (int k = 0; k < i; ++k) {
                pthread_mutex_destroy(&g_signals[k]->mutex);
                pthread_cond_destroy(&g_signals[k]->event);
            }
            return "Error creating the hand-over locks required when communication_scale is greater than 1";
        }
    }
    return nullptr;
}

void DestroyHandOver() {
    for (Signal* s : g_signals) {
        pthread_mutex_destroy(&s->mutex);
        pthread_cond_destroy(&s->event);
    }
}

void SignalStartStep() { Raise(g_start); }
void WaitStartStep() { Take(g_start); }
void SignalOutputUpdate() { Raise(g_update); }
void WaitOutputUpdate() { Take(g_update); }
void SignalStepComplete() { Raise(g_complete); }
void WaitStepComplete() { Take(g_complete); }

bool StartBackgroundThread(void (*body)()) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    // Explicit scheduling makes the thread use the policy and priority set below instead of the
    // caller's.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    int policy = SCHED_OTHER;
    sched_param caller{};
    if (pthread_getschedparam(pthread_self(), &policy, &caller) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR)) {
        sched_param own{};
        // A caller at priority 10 gives 9; a caller at priority 1 keeps 1.
        own.sched_priority = caller.sched_priority - 1 < 1 ? 1 : caller.sched_priority - 1;
        pthread_attr_setschedpolicy(&attr, policy);
        pthread_attr_setschedparam(&attr, &own);
    }
    // Run reads g_body, so it must be set before the thread starts.
    g_body = body;
    bool started = pthread_create(&g_thread, &attr, Run, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

void JoinBackgroundThread() { pthread_join(g_thread, nullptr); }
