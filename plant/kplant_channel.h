// The plant channel as the protocol client uses it: whole messages out,
// exact counts in.
#pragma once

extern "C" {
int Kpc_Put(char* buffer, int count);
int Kpc_Get(char* buffer, int count);
int Kpc_Term(void);
int Kpc_IsPipeOpen(void);
}
