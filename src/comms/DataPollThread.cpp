/*
 * Polls one controller for status on a timer: each pass of run() calls pollOnce, which queues the
 * status request eCMDC55_GETSTATUS, then sleeps until one interval after that pass began. For
 * C55-family controllers and for serial connections, a request is queued only when none is already
 * waiting, so requests cannot pile up. Otherwise a request is queued every pass.
 */
#include "comms/DataPollThread.h"

#include "comms/Command.h"
#include "comms/CommsConnection.h"
#include "comms/IReplySink.h"
#include "system/Clock.h"

namespace QuorixSDK {

DataPollThread::~DataPollThread()
{
    kill();
}

bool DataPollThread::isC55Controller()
{
    if (!controller_)
        return false;
    return !isC56ModelCode(controller_->controllerModel());
}

void DataPollThread::setInterval(uint32_t ms)
{
    Thread::setInterval(ms);
    // Ends the current sleep, so run() recomputes the deadline with the new interval instead of
    // finishing the old wait.
    wake();
}

void DataPollThread::pollOnce()
{
    if (!controller_)
        return;
    const bool atMostOneQueued =
        isC55Controller() || controller_->type() == kControllerTransportSerial;
    if (!atMostOneQueued || !controller_->CommandExist(eCMDC55_GETSTATUS))
        controller_->sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, true);
}

int DataPollThread::run()
{
    while (!terminate()) {
        const uint64_t passStart = MonotonicMilliseconds();
        pollOnce();
        // Sleep one interval from the start of this pass; a changed interval
        // wakes the sleep and is measured from the same point.
        while (!terminate()) {
            // Recomputed on every wake-up so that a changed interval applies. If the new interval
            // has already passed since passStart, the next pass starts at once.
            const uint64_t due = passStart + interval();
            const uint64_t now = MonotonicMilliseconds();
            if (now >= due)
                break;
            waitFor(static_cast<uint32_t>(due - now));
        }
    }
    return 0;
}

} // namespace QuorixSDK
