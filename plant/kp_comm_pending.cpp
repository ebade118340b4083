// Until the plant channel lands: a closed channel that moves nothing.
#include "kplant_channel.h"

extern "C" {
int Kpc_Init(int, const char*, const char*) { return 0; }
int Kpc_Put(char*, int) { return 0; }
int Kpc_Get(char*, int) { return 0; }
int Kpc_Term(void) { return 1; }
int Kpc_IsPipeOpen(void) { return 0; }
}
