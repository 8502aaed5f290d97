/*
 * Optional: where libgsensor's diagnostic lines go. A program (or its platform
 * library) that defines this function names the stream for the next line; NULL,
 * or no definition at all, keeps standard output. libgsensor refers to it weakly,
 * so a platform that does not define it links and runs unchanged.
 */
#ifndef GSENSOR_PLATFORM_DIAGNOSTICS_H
#define GSENSOR_PLATFORM_DIAGNOSTICS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((weak)) FILE *gsensor_diagnostics_stream(void);

#ifdef __cplusplus
}
#endif

#endif
