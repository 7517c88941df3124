/*
 * A session with a controller box through the flat interface alone, as an
 * older application writes it: one connection at a time, opened by kind and
 * port number, plain values instead of Variants, older-style callbacks.
 *
 *     quorix_flat_example_c PORT [SECONDS]   the serial port /dev/ttyS<PORT>
 *     quorix_flat_example_c usb [SECONDS]    the first USB controller found
 *
 * To reach a simulated box on a pseudo-terminal, set the test aid
 * QUORIX_SERIAL_PORT_<PORT> to its path (run_with_sim.sh does).
 *
 * It reads the box's identity, sets and reads back heater values, starts
 * heating and follows the live updates for SECONDS (default 2), then drives
 * every device family the flat interface has calls for: the vacuum control
 * and the motors when the stage has them (each is checked), and the
 * humidity generator, the liquid nitrogen pump, the tensile stage, the shear
 * cell, the calorimetry and plunger stages and the water cooling pump, whose
 * answers are shown (1 carried out, 0 not fitted).  Then it closes, which
 * also shuts the library down.  Exit status 0 when every check passed.
 */
#define _POSIX_C_SOURCE 200809L

#include <quorix/QuorixSDK.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static unsigned long updates = 0;
static int connected_events = 0;
static int disconnected_events = 0;
static int failures = 0;

static void on_new_value(uint64_t handle)
{
    (void)handle;
    pthread_mutex_lock(&lock);
    ++updates;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void on_connected(void)
{
    pthread_mutex_lock(&lock);
    ++connected_events;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void on_disconnected(void)
{
    pthread_mutex_lock(&lock);
    ++disconnected_events;
    pthread_mutex_unlock(&lock);
}

/* Waits until the count of updates passes `seen`, at most timeout_ms; 1 when
   it did. */
static int wait_for_update(unsigned long seen, unsigned timeout_ms)
{
    struct timespec deadline;
    int result = 0;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += (time_t)(timeout_ms / 1000u);
    deadline.tv_nsec += (long)(timeout_ms % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    while (updates <= seen && result != ETIMEDOUT)
        result = pthread_cond_timedwait(&changed, &lock, &deadline);
    result = updates > seen;
    pthread_mutex_unlock(&lock);
    return result;
}

static unsigned long update_count(void)
{
    unsigned long n;
    pthread_mutex_lock(&lock);
    n = updates;
    pthread_mutex_unlock(&lock);
    return n;
}

static void check(int ok, const char* what)
{
    printf("%-48s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok)
        ++failures;
}

static void show(int answer, const char* what)
{
    printf("%-48s %d\n", what, answer);
}

static float heater1(void)
{
    Variant none;
    none.vUint64 = 0;
    return GetValue(eStageValueTypeHeater1Temp, none);
}

int main(int argc, char** argv)
{
    int kind = QUORIX_FLAT_KIND_SERIAL;
    int port = 0;
    int seconds = 2;
    uint32_t status;
    ControllerStatus now;
    StageConfig stage;
    Variant none;
    int i;

    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT|usb [SECONDS]\n", argv[0]);
        return 2;
    }
    if (strcmp(argv[1], "usb") == 0)
        kind = QUORIX_FLAT_KIND_USB;
    else
        port = atoi(argv[1]);
    if (argc > 2)
        seconds = atoi(argv[2]);
    none.vUint64 = 0;

    printf("libQuorixSDK %s (wrapper %u)\n", GetDllVersion(), (unsigned)GetWrapperVersion());
    check(SetControllerConnectedCallback(on_connected), "connected callback");
    check(SetControllerDisconnectedCallback(on_disconnected), "disconnected callback");
    check(SetNewValueCallback(on_new_value), "new-value callback");
    StartEvents();

    status = OpenComms(true, kind, port);
    check((status & eConnectionStatusConnected) != 0, "open the connection");
    if ((status & eConnectionStatusConnected) == 0) {
        printf("connection status 0x%X\n", (unsigned)status);
        OpenComms(false, kind, port);
        return 1;
    }
    check(OpenComms(true, kind, port) == 0, "a second open is refused");

    /* Who is there.  Each text has its own buffer. */
    {
        const char* name = GetControllerName();
        const char* serial = GetControllerSerial();
        const char* stage_name = GetStageName();
        const char* stage_serial = GetStageSerial();
        check(name[0] != '\0', "controller name");
        printf("  controller: %s, serial number %s\n", name, serial);
        check(stage_name[0] != '\0', "stage name");
        printf("  stage: %s, serial number %s\n", stage_name, stage_serial);
    }
    check(wait_for_update(0, 5000), "a status update arrives");
    pthread_mutex_lock(&lock);
    check(connected_events == 1, "the connected callback was called");
    pthread_mutex_unlock(&lock);
    now.value = GetStatus();
    stage.value = GetStageConfig();
    printf("  status 0x%016llX, stage configuration 0x%016llX, controller configuration "
           "0x%016llX, error %u\n",
           (unsigned long long)now.value, (unsigned long long)stage.value,
           (unsigned long long)GetControllerConfig(), (unsigned)GetControllerError());

    /* Values: a ramp of 20 C/min to 60 C, read back. */
    printf("  heater 1: %.2f C (limit %.1f to %.1f C, %.0f decimal places)\n", heater1(),
           GetMinValue(eStageValueTypeHeater1Limit), GetMaxValue(eStageValueTypeHeater1Limit),
           GetResolution(eStageValueTypeHeater1Limit));
    check(SetValue(eStageValueTypeHeater1Rate, 20.0f) == 1, "set the heater 1 ramp rate");
    check(SetValue(eStageValueTypeHeater1Limit, 60.0f) == 1, "set the heater 1 limit");
    check(GetValue(eStageValueTypeHeater1Rate, none) == 20.0f, "read the ramp rate back");
    check(GetValue(eStageValueTypeHeater1Limit, none) == 60.0f, "read the limit back");
    check(StartHeating(true) == 1, "start heating");
    for (i = 0; i < seconds * 20; ++i) {
        if (!wait_for_update(update_count(), 2000)) {
            check(0, "status updates keep coming");
            break;
        }
        if (i % 20 == 19)
            printf("  heater 1: %7.2f C\n", heater1());
    }
    now.value = GetStatus();
    check(now.flag.heater1Started, "the box reports heater 1 started");
    check(StartHeating(false) == 1, "stop heating");

    /* Devices.  The vacuum control and the motors are checked when the
       stage has them; the other families show what they answered. */
    if (stage.flag.supportsVacuum) {
        check(StartVacuum(true) == 1, "start the vacuum control");
        check(StartMotors(true, 3) == 1, "start the valve motor");
        check(StartMotors(false, 3) == 1, "stop the valve motor");
        check(StartVacuum(false) == 1, "stop the vacuum control");
    }
    if (stage.flag.motorX) {
        check(StartMotors(true, 0) == 1, "start the X motor");
        check(StartMotors(false, 0) == 1, "stop the X motor");
    }
    show(StartHumidity(true), "humidity generator: start");
    show(StartHumidityDesiccantConditioning(false), "humidity generator: no conditioning");
    show(StartHumidity(false), "humidity generator: stop");
    show(SetLnpMode(true), "liquid nitrogen pump: automatic");
    show(SetLnpSpeed(50), "liquid nitrogen pump: speed 50");
    show(SetTstMode(true), "tensile stage: force mode");
    show(TstZeroForce(), "tensile stage: zero force");
    show(TstZeroPosition(), "tensile stage: zero position");
    show(CalibrateTstDistance(), "tensile stage: calibrate distance");
    show(HssCheckValues(), "shear cell: check (error bits)");
    show(HssApplyValues(), "shear cell: apply values");
    show(HssStartJogGap(false), "shear cell: stop jogging the gap");
    show(HssStartJogRot(false), "shear cell: stop jogging the rotation");
    show(DscSendGainValues(), "calorimetry stage: send gain values");
    show(PlungerIsExecutingScript(), "plunger: executing a script");
    show(CW56Stop(), "water cooling pump: stop");
    show(ApplySampleCals(false), "sample calibration: remove");

    StopEvents();
    check(OpenComms(false, kind, port) == 0, "close");
    pthread_mutex_lock(&lock);
    check(disconnected_events == 1, "the disconnected callback was called");
    pthread_mutex_unlock(&lock);
    check(GetStatus() == 0, "no connection after the close");
    printf("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}
