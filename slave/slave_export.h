// Export marks of the slave unit, for trusk. trusk is built with hidden
// default visibility, so only marked names leave it:
//   FMI2_Export (fmi2Functions.h)   the fmi2* functions, both builds
//   KOVRA_SLAVE_API_LINUX           exported by the Linux build only (the
//                                   version functions)
//   KOVRA_SLAVE_LINUX_EXPORTS_BEGIN / _END
//                                   the same mark for every declaration in
//                                   between (the internal fmi_* functions)
// The loader unit has its own marks (loader_export.h), the XML reader its own
// (xml_export.h).
#pragma once

#if defined(_WIN32)
#  define KOVRA_SLAVE_API_LINUX
#  define KOVRA_SLAVE_LINUX_EXPORTS_BEGIN
#  define KOVRA_SLAVE_LINUX_EXPORTS_END
#else
#  define KOVRA_SLAVE_API_LINUX __attribute__((visibility("default")))
#  define KOVRA_SLAVE_LINUX_EXPORTS_BEGIN _Pragma("GCC visibility push(default)")
#  define KOVRA_SLAVE_LINUX_EXPORTS_END _Pragma("GCC visibility pop")
#endif
