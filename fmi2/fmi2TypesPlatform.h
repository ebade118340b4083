/* FMI 2.0 platform types ("default" platform), as the standard defines them. */
#ifndef fmi2TypesPlatform_h
#define fmi2TypesPlatform_h

/* A string literal naming this set of typedefs. */
#define fmi2TypesPlatform "default"

typedef void*           fmi2Component;
typedef void*           fmi2ComponentEnvironment;
typedef void*           fmi2FMUstate;
typedef unsigned int    fmi2ValueReference;
typedef double          fmi2Real;
typedef int             fmi2Integer;
/* An int, holding fmi2True (1) or fmi2False (0). */
typedef int             fmi2Boolean;
typedef char            fmi2Char;
typedef const fmi2Char* fmi2String;
typedef char            fmi2Byte;

#define fmi2True  1
#define fmi2False 0

#endif
