/*
 * Drains stale input at start-up by reading the port in 64-byte blocks, at most kReadoutMaxBlocks
 * times, and logs each count under the calling thread's role. It stops early on a stop request, on
 * the first read that succeeds with 0 bytes, or after kReadoutMaxFailedReads failures in a row,
 * and answers the number of reads tried.
 */
#include "comms/SerialThreadSupport.h"

#include "system/Thread.h"

namespace QuorixSDK {

int serialStartupReadout(Thread& thread, serial::Serial* port, SerialThreadRole role) noexcept
{
    uint8_t block[64];
    int reads = 0;
    int failedInARow = 0;
    int count = 0; // the last count read; logged again after a failing read
    while (!thread.terminate() && reads < kReadoutMaxBlocks) {
        ++reads;
        size_t n = 0;
        if (guardedPortCall(port, [&](serial::Serial& p) { n = p.read(block, sizeof block); })) {
            failedInARow = 0;
            count = static_cast<int>(n);
        } else {
            ++failedInARow;
        }
        if (Log* log = Log::getInstance()) {
            if (role == SerialThreadRole::eTransmit)
                log->writeInformation("SerialTxThread: Test read, read [%d] bytes", count);
            else
                log->writeInformation("SerialRxThread: Test read, read [%d] bytes", count);
        }
        if (failedInARow == 0 && count == 0)
            break;
        if (failedInARow >= kReadoutMaxFailedReads)
            break;
    }
    return reads;
}

} // namespace QuorixSDK
