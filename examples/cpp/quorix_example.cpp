// A whole session with a controller box from C++, through the same C
// interface of libQuorixSDK: small RAII wrappers own the library and the
// connection, so every early return still disconnects and shuts down.
//
//     quorix_example_cpp PORT [SECONDS]    a serial connection on PORT
//     quorix_example_cpp usb [SECONDS]     the first USB controller found
//
// It reads the box's identity and heater temperature, sets a ramp of
// 20 C/min to 60 C, starts heating, records a CSV file, follows the live
// temperature for SECONDS (default 3; one reading per 20 status updates, a
// second at the default data rate; every update within 2 s of the one
// before, and heater 1 moving towards its limit) and stops.  Exit status 0
// when every step the connected box supports worked.
#include <quorix/QuorixSDK.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace {

/// Live status updates, counted by the new-value callback (event thread).
class Updates
{
public:
    static Updates& instance()
    {
        static Updates updates;
        return updates;
    }
    static void onNewValue(uint64_t /*handle*/, ControllerStatus /*status*/)
    {
        Updates& u = instance();
        {
            std::lock_guard<std::mutex> lock(u.mutex_);
            ++u.count_;
        }
        u.changed_.notify_all();
    }
    /// True when an update came within the timeout.
    bool waitNext(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned long seen = count_;
        return changed_.wait_for(lock, timeout, [&] { return count_ != seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned long count_ = 0;
};

Variant ptr(void* p)
{
    Variant v;
    v.vPtr = p;
    return v;
}

/// The initialised library for the life of the object.
class Library
{
public:
    explicit Library(const char* logFile) : ok_(quorixInitialiseSDK(logFile, nullptr, false)) {}
    ~Library() { quorixExitSDK(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

/// One open connection; closed by the destructor.
class Connection
{
public:
    explicit Connection(CommsInfo info) : info_(info)
    {
        Variant result;
        quorixProcessMessage(eQuorixFunctionMsgCode_OpenComms, 0, &result, ptr(&info_),
                             ptr(&handle_), Variant(false));
        status_ = result.vUint32;
    }
    ~Connection()
    {
        if (handle_ != 0)
            send(eQuorixFunctionMsgCode_CloseComms);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return (status_ & eConnectionStatusConnected) != 0 && handle_ != 0; }
    ConnectionStatus status() const { return status_; }

    Variant send(QuorixFunctionMsgCode code, Variant p1 = Variant(), Variant p2 = Variant(),
                 Variant p3 = Variant()) const
    {
        Variant result;
        if (!quorixProcessMessage(code, handle_, &result, p1, p2, p3))
            std::printf("message %u was refused\n", static_cast<unsigned>(code));
        return result;
    }
    std::string text(QuorixFunctionMsgCode code) const
    {
        char buffer[32] = {};
        if (!send(code, ptr(buffer), Variant(static_cast<uint32_t>(sizeof buffer))).vBoolean)
            return {};
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }
    float value(StageValueType type) const
    {
        return send(eQuorixFunctionMsgCode_GetValue, Variant(static_cast<uint32_t>(type))).vFloat32;
    }
    bool set(StageValueType type, float v) const
    {
        return send(eQuorixFunctionMsgCode_SetValue, Variant(static_cast<uint32_t>(type)),
                    Variant(v))
            .vBoolean;
    }
    ControllerStatus controllerStatus() const
    {
        ControllerStatus s;
        s.value = send(eQuorixFunctionMsgCode_GetStatus).vUint64;
        return s;
    }

private:
    CommsInfo info_;
    uint64_t handle_ = 0;
    ConnectionStatus status_ = 0;
};

int failures = 0;

void check(bool ok, const char* what)
{
    std::printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
}

int run(const char* port, int seconds)
{
    using namespace std::chrono_literals;
    std::remove("quorix_example_cpp0.csv"); // left by an earlier run
    Library library("quorix_example_cpp.log");
    check(library.ok(), "initialise");
    if (!library.ok())
        return 1;
    quorixSetCallbackNewValue(&Updates::onNewValue);

    CommsInfo info;
    if (std::strcmp(port, "usb") == 0)
        quorixInitialiseUSBCommsInfo(&info, nullptr);
    else
        quorixInitialiseSerialCommsInfo(&info, port);
    Connection box(info);
    check(box.open(), "open the connection");
    if (!box.open()) {
        std::printf("connection status 0x%X\n", static_cast<unsigned>(box.status()));
        return 1;
    }

    const std::string name = box.text(eQuorixFunctionMsgCode_GetControllerName);
    const std::string serial = box.text(eQuorixFunctionMsgCode_GetControllerSerial);
    check(!name.empty() && !serial.empty(), "controller name and serial number");
    std::printf("  controller: %s, serial number %s, firmware %s\n", name.c_str(), serial.c_str(),
                box.text(eQuorixFunctionMsgCode_GetControllerFirmwareVersion).c_str());
    check(Updates::instance().waitNext(5s), "a status update arrives");

    const std::string stage = box.text(eQuorixFunctionMsgCode_GetStageName);
    check(!stage.empty(), "a stage is connected");
    std::printf("  stage: %s\n", stage.c_str());
    std::printf("  heater 1: %.2f C\n", box.value(eStageValueTypeHeater1Temp));

    const bool rate = box.set(eStageValueTypeHeater1Rate, 20.0F);
    const bool limit = box.set(eStageValueTypeHeater1Limit, 60.0F);
    check(box.send(eQuorixFunctionMsgCode_AllowDataLogging).vBoolean, "allow data logging");
    char file[] = "quorix_example_cpp";
    const bool recording = box.send(eQuorixFunctionMsgCode_StartDataRecording, ptr(file)).vBoolean;
    const bool heating = box.send(eQuorixFunctionMsgCode_StartHeating, Variant(true)).vBoolean;
    check(rate && limit, "set the heater 1 ramp and limit");
    check(recording, "start recording");
    check(heating, "start heating");

    const float startTemp = box.value(eStageValueTypeHeater1Temp);
    int followed = 0;
    for (; followed < seconds * 20; ++followed) {
        if (!Updates::instance().waitNext(2s)) {
            check(false, "status updates keep coming");
            break;
        }
        if (followed % 20 == 19)
            std::printf("  heater 1: %7.2f C  ramp %.1f C/min  limit %.1f C  %s\n",
                        box.value(eStageValueTypeHeater1Temp),
                        box.value(eStageValueTypeHeater1Rate),
                        box.value(eStageValueTypeHeater1Limit),
                        box.controllerStatus().flag.heater1Started ? "heating" : "idle");
    }
    if (seconds > 0 && !stage.empty()) {
        // Over the time followed the heater must have moved towards its
        // limit (or be there already).
        const float endTemp = box.value(eStageValueTypeHeater1Temp);
        std::printf("  followed %d status updates; heater 1 %.2f C -> %.2f C\n", followed,
                    startTemp, endTemp);
        check(std::fabs(endTemp - 60.0F) < std::fabs(startTemp - 60.0F) ||
                  std::fabs(endTemp - 60.0F) < 0.5F,
              "heater 1 moves towards its limit");
    }
    check(box.controllerStatus().flag.heater1Started, "the box reports heater 1 started");

    box.send(eQuorixFunctionMsgCode_StartHeating, Variant(false));
    check(box.send(eQuorixFunctionMsgCode_StopDataRecording).vBoolean, "stop recording");
    // The first recording of the process: the base name and the count 0.
    std::ifstream data("quorix_example_cpp0.csv");
    std::string line;
    int lines = 0;
    while (std::getline(data, line))
        ++lines;
    check(lines >= 2, "the data file has a header and rows");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT|usb [SECONDS]\n", argv[0]);
        return 2;
    }
    const int result = run(argv[1], argc > 2 ? std::atoi(argv[2]) : 3);
    std::printf("%s\n", result == 0 ? "PASSED" : "FAILED");
    return result;
}
