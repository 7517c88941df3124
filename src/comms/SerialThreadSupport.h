// Helpers the serial transmit and receive threads share: port calls that log
// the port's exceptions instead of letting them end the thread, and the
// start-up read-out of stale input.
#pragma once

#include "comms/serial/Serial.h"
#include "system/Log.h"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace QuorixSDK {

class Thread;
class ISerialConnection;

/// Runs call(port), logging any exception as a warning with its text (any
/// other throw as "A serial Tx exception was thrown.") and a missing port as
/// a warning.  True when the call returned normally.  Thread-safe: as the
/// port call.
template <typename Call> bool guardedPortCall(serial::Serial* port, Call&& call) noexcept
{
    try {
        if (!port)
            throw serial::PortNotOpenedException("no serial port");
        call(*port);
        return true;
    } catch (const std::exception& e) {
        if (Log* log = Log::getInstance())
            log->writeWarning("%s", e.what());
    } catch (...) {
        if (Log* log = Log::getInstance())
            log->writeWarning("A serial Tx exception was thrown.");
    }
    return false;
}

/// Which thread runs the read-out (it names itself in the log lines).
enum class SerialThreadRole
{
    eTransmit,
    eReceive,
};

/// The start-up read-out ends at the first read that answers 0 bytes, or when
/// one of these bounds is reached: a port whose every read throws (an
/// unplugged adapter) or a device that never stops sending cannot keep the
/// thread in its start-up.
inline constexpr int kReadoutMaxFailedReads = 4; ///< consecutive reads that threw
inline constexpr int kReadoutMaxBlocks = 128;    ///< 64-byte blocks (8 KiB) in all

/// Reads 64-byte blocks from the port until a read returns 0 bytes (or a
/// bound above, or the thread's terminate request), logging
/// "SerialTxThread: Test read, read [%d] bytes" (or "SerialRxThread: ...")
/// after each read; a read that throws is logged and the previous count is
/// logged again.  Returns the number of reads made.  Runs on `thread`.
int serialStartupReadout(Thread& thread, serial::Serial* port, SerialThreadRole role) noexcept;

} // namespace QuorixSDK
