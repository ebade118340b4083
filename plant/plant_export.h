// Export mark of the plant units (protocol client, channel): the Linux build
// of trusk exports the plant-link functions and data under their plain names;
// the Windows build keeps them inside the library.
#pragma once

#if defined(_WIN32)
#  define KOVRA_PLANT_API
#else
#  define KOVRA_PLANT_API __attribute__((visibility("default")))
#endif
