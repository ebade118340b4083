// The eight functions of the solver link through which the slave reaches the
// plant (start-up, initial conditions, co-simulation evaluation, results,
// warm-up, SimWB path, end, last failure): declared by the solver link.
#pragma once

#include "kovra_plant.h"
