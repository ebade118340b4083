// Export marks of the plant unit (solver link), for the library that links it
// (trusk).
//   KOVRA_PLANT_API_LINUX  exported by the Linux build only (the channel's
//                          Kpc_* and TCP_* functions and its pipe names, the
//                          client's Kplant_* functions, its Imp_Kplant_*
//                          pointers and ext_lib); the Windows build keeps
//                          them inside the DLL.
#pragma once

#if defined(_WIN32)
#  define KOVRA_PLANT_API_LINUX
#else
#  define KOVRA_PLANT_API_LINUX __attribute__((visibility("default")))
#endif
