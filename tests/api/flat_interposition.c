/*
 * An application that defines functions with the library's exported names
 * and uses only the flat interface: the flat functions must reach the
 * library's own dispatcher, lifecycle and registration code, never these
 * look-alikes.  Each look-alike counts its calls; the program fails when any
 * of them was called, or when a flat call did not do what the library does.
 *
 * Linked against libQuorixSDK.so, as an application is.  Exit status 0 when
 * every check passed.
 */
#define _POSIX_C_SOURCE 200809L

#include <quorix/QuorixSDK.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int captured = 0;
static int failures = 0;

/* The application's own functions of the library's names. */
bool quorixProcessMessage(uint32_t code, uint64_t handle, Variant* result, Variant p1, Variant p2,
                          Variant p3)
{
    (void)code;
    (void)handle;
    (void)p1;
    (void)p2;
    (void)p3;
    ++captured;
    if (result != NULL)
        result->vUint64 = UINT64_C(0xFFFFFFFFFFFFFFFF);
    return true;
}

bool quorixProcessMessageCommon(uint32_t code, uint64_t handle, Variant* result, uint64_t p1,
                                uint64_t p2, uint64_t p3)
{
    (void)code;
    (void)handle;
    (void)result;
    (void)p1;
    (void)p2;
    (void)p3;
    ++captured;
    return true;
}

bool quorixInitialiseSDK(const char* logFilePath, const char* reserved1, bool reserved2)
{
    (void)logFilePath;
    (void)reserved1;
    (void)reserved2;
    ++captured;
    return false;
}

void quorixExitSDK(void)
{
    ++captured;
}

bool quorixGetVersion(char* buffer, uint64_t length)
{
    ++captured;
    if (buffer != NULL && length > 0)
        strncpy(buffer, "captured", (size_t)length);
    return true;
}

void quorixInitialiseSerialCommsInfo(CommsInfo* info, const char* port)
{
    (void)info;
    (void)port;
    ++captured;
}

void quorixInitialiseUSBCommsInfo(CommsInfo* info, const char* serialNumber)
{
    (void)info;
    (void)serialNumber;
    ++captured;
}

bool quorixSetCallbackNewValue(QuorixNewValueCallback callback)
{
    (void)callback;
    ++captured;
    return false;
}

static void check(int ok, const char* what)
{
    printf("%-52s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok)
        ++failures;
}

static void on_new_value(uint64_t handle)
{
    (void)handle;
}

int main(void)
{
    uint32_t status;

    check(strcmp(GetDllVersion(), QUORIX_VERSION_TEXT) == 0, "the version is the library's");
    check(GetStatus() == 0, "no connection: the status is 0");
    check(strcmp(GetStageName(), "") == 0, "no connection: the stage name is empty");
    check(SetNewValueCallback(on_new_value), "an older callback registers");
    check(!SetNewValueCallback(on_new_value), "and is removed again");

    /* A serial open on a device that is not there: the library initialises
       itself and its open handler reports the failure. */
    setenv("QUORIX_SERIAL_PORT_7", "/nonexistent/quorix-port", 1);
    status = OpenComms(true, QUORIX_FLAT_KIND_SERIAL, 7);
    check(status != 0 && status != 0xFFFFFFFFu && (status & eConnectionStatusConnected) == 0,
          "a failed open reports the library's status bits");
    check(GetStatus() == 0, "the failed open left no connection");
    check(OpenComms(false, 0, 0) == 0, "close");

    check(captured == 0, "no look-alike was called");
    printf("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}
