// Sorvel: the reduced variant (five relations, no lag).
#pragma once

namespace unit::model {

constexpr char kModelIdentifier[] = "Sorvel";
constexpr char kGuid[] = "{a4e77e18-1314-4d93-a518-14415497a6ce}";

constexpr int NR = 64;  // reals: time, 16 variables, 24 parameters, 2 derivatives, 16 pre, 5 indicators
constexpr int NV = 16;
constexpr int NP = 24;
constexpr int D = 41;  // first state derivative
constexpr int NZ = 5;
constexpr int NI = 5 * NZ;

constexpr int kTerminationIndex = 10;  // r[11] among the model variables
constexpr int kOutput = 8;  // the limited signal less the step and the first input
constexpr int kRelationVariables[NZ] = {12, 13, 14, 15, 16};
// Model Exchange copies these between startReals and realValues.
constexpr int kExchangeFirst = 3;
constexpr int kExchangeLast = 8;

}  // namespace unit::model
