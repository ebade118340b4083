// Command_Sorvel: the full variant whose four steps are fixed fractions of
// the limiter bound.
#pragma once

namespace unit::model {

constexpr char kModelIdentifier[] = "Command_Sorvel";
constexpr char kGuid[] = "{8ac65330-805b-4ae9-92b4-179571b58f31}";

constexpr int NR = 80;  // reals: time, 22 variables, 25 parameters, 2 derivatives, 22 pre, 8 indicators
constexpr int NV = 22;
constexpr int NP = 25;
constexpr int D = 48;  // first state derivative
constexpr int NZ = 8;
constexpr int NI = 5 * NZ;

constexpr int kTerminationIndex = 13;  // r[14] among the model variables
constexpr int kOutput = 11;  // the limited signal less the steps and the first input
constexpr int kRelationVariables[NZ] = {15, 16, 17, 18, 19, 20, 21, 22};
// Model Exchange copies these between startReals and realValues.
constexpr int kExchangeFirst = 3;
constexpr int kExchangeLast = 11;

}  // namespace unit::model
