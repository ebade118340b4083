// Export mark of the XML reader, for the libraries that link it (trusk):
//   KOVRA_XML_API_LINUX  exported by the Linux build only (SAX_VersionId).
// The class sax::SAX stays internal in both builds.
#pragma once

#if defined(_WIN32)
#  define KOVRA_XML_API_LINUX
#else
#  define KOVRA_XML_API_LINUX __attribute__((visibility("default")))
#endif
