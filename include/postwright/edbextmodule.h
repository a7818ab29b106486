/*
 * postwright/edbextmodule.h - the interface between a host and libpostwright.
 *
 * A host loads libpostwright.so, checks it with ValidateEDBModule(100) and
 * ValidateEDBModuleCharacterSet(0), hands over its service callback, opens
 * module instances and calls routines by name with a parameter buffer.
 * Every function returns 1 on success and 0 on failure and never lets an
 * error escape. Texts are 8-bit Windows-1252; lengths count bytes and no NUL.
 *
 * After CallEDBRoutine returns 1, fetch the output buffer with two calls of
 * GetEDBOutputParams: first with a null destination to learn the length, then
 * with a destination of that size. After it returns 0, fetch the message the
 * same way with GetEDBModuleErrorMsg. One instance serves one thread at a time.
 */
#ifndef POSTWRIGHT_EDBEXTMODULE_H
#define POSTWRIGHT_EDBEXTMODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Host service codes passed to the callback. */
enum {
  EDB_HOST_CONFIG_PATH = 1,      /* param1: null, then a buffer; *param2: length in bytes */
  EDB_HOST_TEMP_TABLES_PATH = 2, /* as EDB_HOST_CONFIG_PATH */
  EDB_HOST_PROGRESS = 3,         /* param1: percent; host sets *param2 > 0 to continue */
  EDB_HOST_STATUS_MESSAGE = 4,   /* param1: text; *param2: its length in bytes */
  EDB_HOST_LOG_MESSAGE = 5       /* param1: text; *param2: its length in bytes */
};

typedef void (*EDBHostCallback)(void *context, int32_t code, intptr_t param1, int32_t *param2);

typedef void *EDBModuleHandle;

uint8_t ValidateEDBModule(int32_t interfaceVersion);
uint8_t ValidateEDBModuleCharacterSet(int32_t characterSet);
uint8_t SetEDBModuleCallbackFunction(void *context, EDBHostCallback callback);
uint8_t OpenEDBModule(EDBModuleHandle *handle);
uint8_t CallEDBRoutine(EDBModuleHandle handle, const char *routineName, const void *paramsBuffer,
                       int32_t paramsLength);
uint8_t GetEDBModuleErrorMsg(EDBModuleHandle handle, char *buffer, int32_t *length);
uint8_t GetEDBOutputParams(EDBModuleHandle handle, void *buffer, int32_t *length);
uint8_t CloseEDBModule(EDBModuleHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* POSTWRIGHT_EDBEXTMODULE_H */
