// The plant channel as the protocol client uses it: whole messages out,
// exact counts in.
#pragma once

#include "kp_comm.h"
