// Takes out of the environment the variables that exit-initialization put
// there itself (SetLocallyFlags), and clears their flags. Windows
// empties QEL_KOVRA_THREAD_AFFINITY_SET0, QEL_KOVRA_THREAD_AFFINITY_SET1,
// QEL_KOVRA_REAL_TIME and OZR_KOVRA_FORCE_NTHREAD and never touches HOME
// and DISPLAY.
#pragma once

void RestoreOwnEnvironment();
