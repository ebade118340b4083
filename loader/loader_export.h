// Export marks of the loader unit, for the libraries that link it (trusk).
//   KOVRA_LOADER_API        exported by both builds (the flat ozrDynamicLibrary*
//                           functions and the class)
//   KOVRA_LOADER_API_LINUX  exported by the Linux build only (the version
//                           functions, ReplacePath)
// On Windows GNU ld then exports only the marked symbols.
#pragma once

#if defined(_WIN32)
#  define KOVRA_LOADER_API __declspec(dllexport)
#  define KOVRA_LOADER_API_LINUX
#else
#  define KOVRA_LOADER_API __attribute__((visibility("default")))
#  define KOVRA_LOADER_API_LINUX __attribute__((visibility("default")))
#endif
