#include "own_environment.h"

#include "own_environment_platform.h"
#include "slave_state.h"

void RestoreOwnEnvironment() {
    struct Own {
        unsigned int EnvironmentSetLocally::*flag;
        const char* name;
        bool everyBuild;  // false: Linux only
    };
    static const Own kOwn[] = {
        {&EnvironmentSetLocally::env_affinity_set0_set_locally, "QEL_KOVRA_THREAD_AFFINITY_SET0", true},
        {&EnvironmentSetLocally::env_affinity_set1_set_locally, "QEL_KOVRA_THREAD_AFFINITY_SET1", true},
        {&EnvironmentSetLocally::env_realtime_set_locally, "QEL_KOVRA_REAL_TIME", true},
        {&EnvironmentSetLocally::env_home_set_locally, "HOME", false},
        {&EnvironmentSetLocally::env_display_set_locally, "DISPLAY", false},
        {&EnvironmentSetLocally::env_force_nthread_set_locally, "OZR_KOVRA_FORCE_NTHREAD", true},
    };
    for (const Own& v : kOwn) {
        if (!v.everyBuild && !kRestoresHomeAndDisplay) continue;
        if (!(g_envSetLocally.*v.flag)) continue;
        RemoveVariable(v.name);
        g_envSetLocally.*v.flag = 0;
    }
}
