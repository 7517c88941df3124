// DataPollThread: queues the status request 0x0300 of one connection at its
// data rate.
//
// All live values come from the reply to 0x0300, which the controller and its
// stage parse.  The thread's interval is the data rate in milliseconds (the
// transports start it with 50 ms and forward getDataRate / setDataRate to it).
//
// Poll rule, each pass:
//   - a C55-family controller (any model code but 10014 and 10015), and every
//     serial connection: queue 0x0300 only when none is queued already, so at
//     most one status request waits in the transmit queue (one more may be on
//     its way: a request being sent has left the queue);
//   - a C56-family controller (10014, 10015) on USB: queue 0x0300 every pass,
//     whether or not one is queued.
//
// The thread sleeps on its wake-up facility between passes; a stop request
// ends the sleep at once, and a new interval takes effect at once (the next
// pass comes one new interval after the last one).
//
// Thread safety: setInterval/interval from any thread; the controller is
// borrowed and must outlive the thread (its queue operations, type() and
// getConnectionInformation() are thread-safe).
#pragma once

#include "system/Thread.h"

#include <cstdint>

namespace QuorixSDK {

class IPollTarget;

class DataPollThread : public Thread
{
public:
    explicit DataPollThread(IPollTarget* controller) noexcept : controller_(controller) {}
    ~DataPollThread() override;

    /// False without a controller; otherwise true unless the model code of
    /// its connection information is 10014 or 10015.
    bool isC55Controller();

    /// The data rate in milliseconds; takes effect at once.  Thread-safe: yes.
    void setInterval(uint32_t ms) override;

    int initialise() override { return 0; }
    void cleanup() override {}
    int run() override;

    /// One pass of the poll rule (what run() does each interval).
    void pollOnce();

private:
    IPollTarget* const controller_;
};

} // namespace QuorixSDK
