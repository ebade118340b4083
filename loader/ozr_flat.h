/* The flat functions over ozrDynamicLibrary, exported by trusk
   under these plain names. Usable from C and C++. A NULL handle is accepted by
   every function: it does nothing and gives 0 or NULL. */
#ifndef KOVRA_OZR_FLAT_H
#define KOVRA_OZR_FLAT_H

#include "loader_export.h"

#ifdef __cplusplus
class ozrDynamicLibrary;
extern "C" {
#else
typedef struct ozrDynamicLibrary ozrDynamicLibrary;
#endif

typedef void* (*ozrFlatProcAddr)(void);

/* A new empty handle; never NULL. */
KOVRA_LOADER_API ozrDynamicLibrary* ozrDynamicLibraryCreate(void);
/* A new handle that loaded `name`, or tried to; never NULL. */
KOVRA_LOADER_API ozrDynamicLibrary* ozrDynamicLibraryCreateLoad(const char* name);
/* As ozrDynamicLibraryCreateLoad; then the registry's error text is copied,
   terminator included, into `error_text` (at least 1025 bytes; NULL: none). */
KOVRA_LOADER_API ozrDynamicLibrary* ozrDynamicLibraryCreateLoadErrMsg(const char* name,
                                                                      char* error_text);
KOVRA_LOADER_API void ozrDynamicLibraryDelete(ozrDynamicLibrary* h);
KOVRA_LOADER_API int ozrDynamicLibraryLoad(ozrDynamicLibrary* h, const char* name);
KOVRA_LOADER_API void ozrDynamicLibraryUnload(ozrDynamicLibrary* h);
KOVRA_LOADER_API int ozrDynamicLibraryIsLoaded(ozrDynamicLibrary* h);
/* The user search path, borrowed, or NULL. */
KOVRA_LOADER_API const char* ozrDynamicLibraryGetSearchPath(void);
KOVRA_LOADER_API void ozrDynamicLibrarySetSearchPath(const char* path, int append);
KOVRA_LOADER_API ozrFlatProcAddr ozrDynamicLibraryGetProcAddr(ozrDynamicLibrary* h,
                                                              const char* symbol);
/* The full path that `name` resolves to, or NULL. The text belongs to the
   caller, who releases it with ozrDynamicLibraryFreeFullLibraryName (never
   free(): the library allocates it with new[]). */
KOVRA_LOADER_API char* ozrDynamicLibraryGetFullLibraryName(ozrDynamicLibrary* h,
                                                           const char* name);
/* Releases a text returned by ozrDynamicLibraryGetFullLibraryName; NULL is
   accepted. */
KOVRA_LOADER_API void ozrDynamicLibraryFreeFullLibraryName(char* full_name);
KOVRA_LOADER_API void ozrDynamicLibraryprintError(ozrDynamicLibrary* h);

#ifdef __cplusplus
}
#endif

#endif
