// The instance's four slot arrays and the general-parameter rows that refer
// to them. Every sizing, declaration and text change of a slot goes through
// here, so no row ever points into an array or a text that is gone.
#pragma once

#include "fmu2_model.h"

using SlotValue = FmuValue;

// The slot array of a datatype code; NULL for no type or before ModelCounts.
FmuVariable* SlotArray(FmuInstance* c, int datatype);
// Its value table: entry k is the value of slot k.
FmuValue* SlotValues(FmuInstance* c, int datatype);

// vrs[0] when the n value references are one ascending run (n > 0), else -1.
int BlockStart(const int* vrs, int n);

// A declared slot that new counts would leave outside its array.
struct SlotLoss {
    int datatype;
    int vr;
    int count;
};

// Gives the arrays max(count, 1) slots each (counts of reals, integers,
// booleans, strings), each with its value and text tables, and makes them
// the counts of the model information; declared slots keep their place,
// declaration, marks, texts and value. 0 on success; -1
// out of memory; 1 when a declared slot would fall outside its new count
// (*loss names it). On failure nothing changes.
int ResizeSlots(FmuInstance* c, const int counts[4], SlotLoss* loss);

// Declares slot vr (which lies inside its array): name, description and
// value; a string value's text is taken over.
void DeclareSlot(FmuInstance* c, int datatype, int vr, const char* name, const char* description,
                 SlotValue value);

// Gives string slot vr the owned text (or NULL) and releases its old one.
void StoreSlotText(FmuInstance* c, int vr, char* text);

// Keeps the slot values as they are now as the start values (after
// instantiation has read modelInfo.xml). 0, or -1 out of memory (nothing kept).
int KeepStartValues(FmuInstance* c);

// Brings every slot back to its start value, undeclared slots to zero, and
// clears the changed and set marks. 0, or -1 out of memory (nothing changed).
int RestoreStartValues(FmuInstance* c);

// Gives back the arrays, their value and text tables, the start values and
// every string value; the slot counts become 0
// and the general-parameter rows are cleared.
void ReleaseSlots(FmuInstance* c);
