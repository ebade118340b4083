// Compiled on its own by the format-check tests, never linked: each report
// below passes an argument its format does not take, which the compiler must
// point out.
#include "fmu2_model.h"

void Probe(const FmuInstance* c) {
#ifdef PROBE_TWIN
    fmu_report_twin(c, fmi2Error, "ERROR", "ERROR: ", "value reference %u is outside", "text");
#else
    fmu_report(c, fmi2Error, "ERROR", "line %d", "text");
#endif
}
