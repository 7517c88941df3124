/*
 * A whole session with a controller box through the C interface of
 * libQuorixSDK: initialise, connect, read the box's identity and values, set
 * a heating ramp and limit, start heating, record a CSV data file, follow the
 * live temperature for a few status updates, then stop, disconnect and shut
 * the library down.
 *
 *     quorix_example_c PORT [SECONDS]    a serial connection on PORT
 *     quorix_example_c usb [SECONDS]     the first USB controller found
 *
 * SECONDS (default 3) is how long the live temperature is followed: one
 * reading per 20 status updates, a second at the default data rate of 50 ms.
 * Over that time every update must come within 2 s of the one before, and
 * heater 1 must move towards its limit.  The program exits with 0 when every
 * step that the connected box supports worked, 1 otherwise.  Live readings arrive through the
 * new-value callback, which runs on the library's event thread; the main thread waits for them on a
 * condition variable.
 */
#define _POSIX_C_SOURCE 200809L

#include <quorix/QuorixSDK.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t updates_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t updates_changed = PTHREAD_COND_INITIALIZER;
static unsigned long updates = 0;
static int failures = 0;

static void on_new_value(uint64_t handle, ControllerStatus status)
{
    (void)handle;
    (void)status;
    pthread_mutex_lock(&updates_lock);
    ++updates;
    pthread_cond_broadcast(&updates_changed);
    pthread_mutex_unlock(&updates_lock);
}

static void on_connected(uint64_t handle)
{
    printf("callback: connected, handle %llx\n", (unsigned long long)handle);
}

static void on_disconnected(uint64_t handle)
{
    printf("callback: disconnected, handle %llx\n", (unsigned long long)handle);
}

static void on_error(uint64_t handle, uint32_t code)
{
    printf("callback: error 0x%08X on handle %llx\n", (unsigned)code, (unsigned long long)handle);
}

/* Waits for the next status update, at most timeout_ms; 1 when one came. */
static int wait_for_update(unsigned timeout_ms)
{
    struct timespec deadline;
    unsigned long seen;
    int result = 0;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += (time_t)(timeout_ms / 1000u);
    deadline.tv_nsec += (long)(timeout_ms % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&updates_lock);
    seen = updates;
    while (updates == seen && result != ETIMEDOUT)
        result = pthread_cond_timedwait(&updates_changed, &updates_lock, &deadline);
    result = updates != seen;
    pthread_mutex_unlock(&updates_lock);
    return result;
}

static void check(int ok, const char* what)
{
    printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok)
        ++failures;
}

/* Lines of a text file, 0 when it does not open.  The first recording of a
   process is named after the base name with the count 0 appended. */
static long count_lines(const char* path)
{
    long lines = 0;
    int c;
    FILE* file = fopen(path, "r");
    if (file == NULL)
        return 0;
    while ((c = fgetc(file)) != EOF)
        lines += c == '\n';
    fclose(file);
    return lines;
}

/* One message; p1..p3 as 64-bit values (quorixProcessMessageCommon). */
static Variant message(uint32_t code, uint64_t handle, uint64_t p1, uint64_t p2, uint64_t p3)
{
    Variant result;
    result.vUint64 = 0;
    if (!quorixProcessMessageCommon(code, handle, &result, p1, p2, p3)) {
        printf("message %u was refused\n", (unsigned)code);
        ++failures;
    }
    return result;
}

static float distance(float a, float b)
{
    return a > b ? a - b : b - a;
}

static uint64_t from_pointer(void* p)
{
    Variant v;
    v.vUint64 = 0;
    v.vPtr = p;
    return v.vUint64;
}

static uint64_t from_float(float f)
{
    Variant v;
    v.vUint64 = 0;
    v.vFloat32 = f;
    return v.vUint64;
}

static float read_float(uint64_t handle, StageValueType type)
{
    return message(eQuorixFunctionMsgCode_GetValue, handle, type, 0, 0).vFloat32;
}

int main(int argc, char** argv)
{
    CommsInfo info;
    uint64_t handle = 0;
    ConnectionStatus status;
    char text[32];
    char version[16];
    int seconds = 3;
    int have_stage;
    int i;
    float start_temp;

    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT|usb [SECONDS]\n", argv[0]);
        return 2;
    }
    if (argc > 2)
        seconds = atoi(argv[2]);

    remove("quorix_example_c0.csv"); /* left by an earlier run */
    quorixGetVersion(version, sizeof version);
    printf("libQuorixSDK %s\n", version);
    check(quorixInitialiseSDK("quorix_example_c.log", NULL, false), "initialise");
    quorixSetCallbackNewValue(on_new_value);
    quorixSetCallbackControllerConnected(on_connected);
    quorixSetCallbackControllerDisconnected(on_disconnected);
    quorixSetCallbackError(on_error);

    if (strcmp(argv[1], "usb") == 0)
        quorixInitialiseUSBCommsInfo(&info, NULL);
    else
        quorixInitialiseSerialCommsInfo(&info, argv[1]);
    status =
        message(eQuorixFunctionMsgCode_OpenComms, 0, from_pointer(&info), from_pointer(&handle), 0)
            .vUint32;
    check((status & eConnectionStatusConnected) != 0 && handle != 0, "open the connection");
    if (handle == 0) {
        printf("connection status 0x%X\n", (unsigned)status);
        quorixExitSDK();
        return 1;
    }

    /* Who is there. */
    check(message(eQuorixFunctionMsgCode_GetControllerName, handle, from_pointer(text), sizeof text,
                  0)
              .vBoolean,
          "controller name");
    printf("  controller: %s\n", text);
    check(message(eQuorixFunctionMsgCode_GetControllerSerial, handle, from_pointer(text),
                  sizeof text, 0)
              .vBoolean,
          "controller serial number");
    printf("  serial number: %s\n", text);
    check(message(eQuorixFunctionMsgCode_GetControllerFirmwareVersion, handle, from_pointer(text),
                  sizeof text, 0)
              .vBoolean,
          "controller firmware version");
    printf("  firmware: %s\n", text);
    check(wait_for_update(5000), "a status update arrives");
    printf("  status word: 0x%016llX\n",
           (unsigned long long)message(eQuorixFunctionMsgCode_GetStatus, handle, 0, 0, 0).vUint64);

    have_stage =
        message(eQuorixFunctionMsgCode_GetStageName, handle, from_pointer(text), sizeof text, 0)
            .vBoolean;
    check(have_stage, "a stage is connected");
    printf("  stage: %s, group %u\n", text,
           (unsigned)message(eQuorixFunctionMsgCode_GetStageType, handle, 0, 0, 0).vUint32);
    printf("  heater 1: %.2f C\n", read_float(handle, eStageValueTypeHeater1Temp));

    /* A ramp of 20 C/min to 60 C, recorded to a CSV file. */
    {
        int rate = message(eQuorixFunctionMsgCode_SetValue, handle, eStageValueTypeHeater1Rate,
                           from_float(20.0f), 0)
                       .vBoolean;
        int limit = message(eQuorixFunctionMsgCode_SetValue, handle, eStageValueTypeHeater1Limit,
                            from_float(60.0f), 0)
                        .vBoolean;
        int allowed = message(eQuorixFunctionMsgCode_AllowDataLogging, handle, 0, 0, 0).vBoolean;
        int recording = message(eQuorixFunctionMsgCode_StartDataRecording, handle,
                                from_pointer((void*)"quorix_example_c"), 0, 0)
                            .vBoolean;
        int heating = message(eQuorixFunctionMsgCode_StartHeating, handle, 1, 0, 0).vBoolean;
        check(allowed, "allow data logging");
        check(rate, "set the heater 1 ramp rate");
        check(limit, "set the heater 1 limit");
        check(recording, "start recording");
        check(heating, "start heating");
    }

    start_temp = read_float(handle, eStageValueTypeHeater1Temp);
    for (i = 0; i < seconds * 20; ++i) {
        ControllerStatus now;
        if (!wait_for_update(2000)) {
            check(0, "status updates keep coming");
            break;
        }
        if (i % 20 != 19)
            continue;
        now.value = message(eQuorixFunctionMsgCode_GetStatus, handle, 0, 0, 0).vUint64;
        printf("  heater 1: %7.2f C  ramp %.1f C/min  limit %.1f C  %s\n",
               read_float(handle, eStageValueTypeHeater1Temp),
               read_float(handle, eStageValueTypeHeater1Rate),
               read_float(handle, eStageValueTypeHeater1Limit),
               now.flag.heater1Started ? "heating" : "idle");
    }
    if (seconds > 0 && have_stage) {
        /* Every status update came within 2 s of the one before; over the
           time followed the heater must have moved towards its limit (or
           be there already). */
        float end_temp = read_float(handle, eStageValueTypeHeater1Temp);
        printf("  followed %d status updates; heater 1 %.2f C -> %.2f C\n", i, start_temp,
               end_temp);
        check(distance(end_temp, 60.0f) < distance(start_temp, 60.0f) ||
                  distance(end_temp, 60.0f) < 0.5f,
              "heater 1 moves towards its limit");
    }
    {
        ControllerStatus now;
        now.value = message(eQuorixFunctionMsgCode_GetStatus, handle, 0, 0, 0).vUint64;
        check(now.flag.heater1Started, "the box reports heater 1 started");
    }

    message(eQuorixFunctionMsgCode_StartHeating, handle, 0, 0, 0);
    check(message(eQuorixFunctionMsgCode_StopDataRecording, handle, 0, 0, 0).vBoolean,
          "stop recording");
    check(message(eQuorixFunctionMsgCode_CloseComms, handle, 0, 0, 0).vBoolean, "close");
    quorixExitSDK();
    check(count_lines("quorix_example_c0.csv") >= 3, "the data file has a header and rows");
    printf("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}
