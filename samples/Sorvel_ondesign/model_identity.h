// Sorvel_ondesign: the full variant (command ramps, proportional term,
// integrator, first-order lag, limiter, four timed steps).
#pragma once

namespace unit::model {

constexpr char kModelIdentifier[] = "Sorvel_ondesign";
constexpr char kGuid[] = "{111eb7d6-36d5-469d-8562-9ef95df69578}";

constexpr int NR = 84;  // reals: time, 22 variables, 29 parameters, 2 derivatives, 22 pre, 8 indicators
constexpr int NV = 22;
constexpr int NP = 29;
constexpr int D = 52;  // first state derivative
constexpr int NZ = 8;
constexpr int NI = 5 * NZ;

constexpr int kTerminationIndex = 13;  // r[14] among the model variables
constexpr int kOutput = 11;  // the limited signal less the steps and the first input
constexpr int kRelationVariables[NZ] = {15, 16, 17, 18, 19, 20, 21, 22};
// Model Exchange copies these between startReals and realValues.
constexpr int kExchangeFirst = 3;
constexpr int kExchangeLast = 11;

}  // namespace unit::model
