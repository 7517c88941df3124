/* A C99 unit that compiles the public header with -std=c99 -pedantic-errors
   and hands sizes, offsets and records built by the C compiler to the C++
   test, which checks that both compilers see the same layouts. */
#include "quorix/QuorixSDK.h"

#include "header_layout.h"

#include <string.h>

/* The C constants of the SDK error codes carry the values of the list. */
#define CHECK_SDK_ERROR(name, value)                                                               \
    QUORIX_STATIC_ASSERT(eSDKError##name == (value), sdk_error_##name);
QUORIX_SDK_ERROR_CODES(CHECK_SDK_ERROR)

/* The error codes are usable where C wants integer constants. */
int header_c_is_receive_error(uint32_t code);
int header_c_is_receive_error(uint32_t code)
{
    switch (code) {
    case eSDKErrorReceiveTimeout:
    case eSDKErrorMisalignedPacket:
    case eSDKErrorReplyDiscarded:
        return 1;
    default:
        return 0;
    }
}

#define SIZE_ENTRY(type) sizeof(type),
#define OFFSET_ENTRY(type, field) offsetof(type, field),
static const size_t sizes[] = {HEADER_LAYOUT_TYPES(SIZE_ENTRY)};
static const size_t offsets[] = {HEADER_LAYOUT_FIELDS(OFFSET_ENTRY)};

size_t header_c_size(size_t index);
size_t header_c_size(size_t index)
{
    return index < sizeof sizes / sizeof sizes[0] ? sizes[index] : 0;
}

size_t header_c_offset(size_t index);
size_t header_c_offset(size_t index)
{
    return index < sizeof offsets / sizeof offsets[0] ? offsets[index] : 0;
}

/* The value of a ControllerStatus / StageConfig whose index-th named flag
   (in the order of the flag list) alone is set through its bit field. */
uint64_t header_c_controller_status_flag(unsigned index);
uint64_t header_c_controller_status_flag(unsigned index)
{
    ControllerStatus status;
    unsigned n = 0;
    status.value = 0;
#define SET_STATUS_FLAG(bit, name)                                                                 \
    if (n++ == index)                                                                              \
        status.flag.name = 1;
    QUORIX_CONTROLLER_STATUS_FLAGS(SET_STATUS_FLAG)
    return status.value;
}

uint64_t header_c_stage_config_flag(unsigned index);
uint64_t header_c_stage_config_flag(unsigned index)
{
    StageConfig config;
    unsigned n = 0;
    config.value = 0;
#define SET_CONFIG_FLAG(bit, name)                                                                 \
    if (n++ == index)                                                                              \
        config.flag.name = 1;
    QUORIX_STAGE_CONFIG_FLAGS(SET_CONFIG_FLAG)
    return config.value;
}

/* Records filled field by field in C. */
void header_c_fill_serial(CommsInfo* info);
void header_c_fill_serial(CommsInfo* info)
{
    memset(info, 0, sizeof *info);
    info->type = eCommsTypeSerial;
    strcpy(info->settings.serial.port, "/dev/ttyS4");
    info->settings.serial.baudrate = QUORIX_DEFAULT_BAUDRATE;
    info->settings.serial.portTimeout = QUORIX_DEFAULT_PORT_TIMEOUT_MS;
}

void header_c_fill_usb(CommsInfo* info);
void header_c_fill_usb(CommsInfo* info)
{
    memset(info, 0, sizeof *info);
    info->type = eCommsTypeUSB;
    info->settings.usb.vendorID = QUORIX_DEFAULT_VENDOR_ID;
    info->settings.usb.productID = eUSBProductIDPlunger;
    strcpy(info->settings.usb.serialNumber, "QX0123456789ABCD");
    info->settings.usb.timeout = 1234;
}

void header_c_fill_running(Running* running);
void header_c_fill_running(Running* running)
{
    memset(running, 0, sizeof *running);
    running->programWord = 0x11223344u;
    running->lnpSpeed = 42.5f;
    running->runFlags = QUORIX_RUNNING_FLAG_PROGRAM_RUNNING;
    running->errorFlags = QUORIX_RUNNING_FLAG_CONTROLLER_ERROR;
    running->imagingStationStatus = 0xCAFEu;
    running->status.value = QUORIX_CONTROLLER_STATUS_INITIAL;
}

void header_c_fill_information(ConnectionInformation* info);
void header_c_fill_information(ConnectionInformation* info)
{
    memset(info, 0, sizeof *info);
    info->controllerModel = 10015;
    strcpy(info->controllerFirmwareVersion, "V1.23");
    info->stageId = 2910;
    info->stageFlags = QUORIX_STAGE_FLAG_SAMPLE_CAL_APPLIED;
    info->controllerWords[16] = 17;
    info->heater2LimitWord412 = 0xA5A5A5A5u;
}

/* Variants and flag records passed and returned by value across the
   language boundary. */
uint32_t header_c_variant_word(Variant v);
uint32_t header_c_variant_word(Variant v)
{
    return v.vUint32;
}

void header_c_variant_float(float value, Variant* out);
void header_c_variant_float(float value, Variant* out)
{
    out->vUint64 = 0;
    out->vFloat32 = value;
}

ControllerStatus header_c_status_with_heater1(ControllerStatus status);
ControllerStatus header_c_status_with_heater1(ControllerStatus status)
{
    status.flag.heater1Started = 1;
    return status;
}

/* Byte access the C++ compiler cannot see through: fills and reads storage
   so that a test can watch what a constructor writes. */
void header_c_fill_bytes(void* storage, int byte, size_t length);
void header_c_fill_bytes(void* storage, int byte, size_t length)
{
    memset(storage, byte, length);
}

void header_c_copy_bytes(unsigned char* out, const void* storage, size_t length);
void header_c_copy_bytes(unsigned char* out, const void* storage, size_t length)
{
    memcpy(out, storage, length);
}

/* The header's error text helpers as C sees them. */
const char* header_c_error_text(uint32_t code);
const char* header_c_error_text(uint32_t code)
{
    return quorixControllerErrorText(code);
}

/* A C callback of each kind type-checks against the header's types. */
static void onNewValue(uint64_t handle, ControllerStatus status)
{
    (void)handle;
    (void)status;
}
static void onLog(LogSeverityCode severity, const char* text)
{
    (void)severity;
    (void)text;
}
QuorixNewValueCallback header_c_new_value_callback(void);
QuorixNewValueCallback header_c_new_value_callback(void)
{
    return onNewValue;
}
QuorixLogCallback header_c_log_callback(void);
QuorixLogCallback header_c_log_callback(void)
{
    return onLog;
}

/* Stage values and message codes as C enumerators. */
uint32_t header_c_stage_value_count(void);
uint32_t header_c_stage_value_count(void)
{
#define COUNT_VALUE(number, name, member, ops, bytes) +1
    return 0 QUORIX_STAGE_VALUES(COUNT_VALUE);
}

uint32_t header_c_last_value(void);
uint32_t header_c_last_value(void)
{
    return eStageValueTypeWaterCoolingData;
}
