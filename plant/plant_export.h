// Export marks of the plant units (solver link), for the library that links
// them (trusk): the Linux build exports the plant-link functions and data
// under their plain names; the Windows build keeps them inside the DLL.
#pragma once

#if defined(_WIN32)
#  define KOVRA_PLANT_API
#else
#  define KOVRA_PLANT_API __attribute__((visibility("default")))
#endif
