#include "own_environment.h"

#include "own_environment_platform.h"
#include "slave_state.h"

// Removes the environment variables that the slave set itself, each marked by a flag in
// g_setLocally. HOME and DISPLAY are handled only where kRestoresHomeAndDisplay holds. A variable
// whose flag is clear, such as one the master set, is left alone.
void RestoreOwnEnvironment() {
    struct Own {
        unsigned int SetLocallyFlags::*flag;
        const char* name;
        bool everyBuild;  // false: Linux only
    };
    static const Own kOwn[] = {
        {&SetLocallyFlags::env_affinity_set0_set_locally, "QEL_KOVRA_THREAD_AFFINITY_SET0", true},
        {&SetLocallyFlags::env_affinity_set1_set_locally, "QEL_KOVRA_THREAD_AFFINITY_SET1", true},
        {&SetLocallyFlags::env_realtime_set_locally, "QEL_KOVRA_REAL_TIME", true},
        {&SetLocallyFlags::env_home_set_locally, "HOME", false},
        {&SetLocallyFlags::env_display_set_locally, "DISPLAY", false},
        {&SetLocallyFlags::env_force_nthread_set_locally, "OZR_KOVRA_FORCE_NTHREAD", true},
    };
    for (const Own& v : kOwn) {
        if (!v.everyBuild && !kRestoresHomeAndDisplay) continue;
        if (!(g_setLocally.*v.flag)) continue;
        RemoveVariable(v.name);
        // Clearing the flag makes a second call leave the variable alone, even if something else
        // sets it later.
        g_setLocally.*v.flag = 0;
    }
}
