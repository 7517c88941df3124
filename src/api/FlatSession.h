// The state behind the flat interface: the one connection it remembers, how
// it opens and closes that connection, the buffers its text getters hand out,
// and the way every flat function reaches the message table.
//
// Every flat function is one message of the dispatcher's table, sent with
// the remembered handle through send().  send() goes to the library's own
// dispatch entry (never the exported quorixProcessMessage, which an
// application may have replaced with a function of its own), so a message
// whose row gains a typed handler is picked up by the flat function at once.
// Tests put a recorder in its place with setDispatch().
//
// Thread safety: every function here may be called from any thread.  The
// remembered handle is atomic; opening and closing take one lock, tried and
// never waited for, so a close running library callbacks can never wait on
// an open called from one of them.  Each text buffer is written under a lock.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <string>

namespace QuorixSDK::flat {

/// The remembered handle while no connection is open.
inline constexpr std::uint64_t kNoConnection = 0xFFFFFFFFFFFFFFFFull;

/// How a flat function runs a message: the signature of the library's
/// dispatch entry.
using Dispatch = bool (*)(std::uint32_t code, std::uint64_t handle, Variant* result, Variant p1,
                          Variant p2, Variant p3) noexcept;

/// Replaces the dispatch entry (null restores the library's own) and
/// answers the previous one.  For tests.
Dispatch setDispatch(Dispatch dispatch) noexcept;

/// Runs message `code` for the remembered handle; `result` starts all zero.
/// Answers what the dispatcher answered.
bool send(std::uint32_t code, Variant& result, Variant p1 = Variant(), Variant p2 = Variant(),
          Variant p3 = Variant()) noexcept;

/// The remembered handle (kNoConnection when none).
std::uint64_t rememberedHandle() noexcept;

/// OpenComms(true, kind, port): initialises the library and opens a USB
/// (kind 0) or serial (kind 1) connection; see QuorixFlat.h.
std::uint32_t open(int kind, int port) noexcept;

/// OpenComms(false, ...): closes the remembered connection, if any, and
/// shuts the library down.
void close() noexcept;

/// The device a serial open on port number `port` uses: the path in the
/// environment variable QUORIX_SERIAL_PORT_<port> when it is set and not
/// empty (a test aid), otherwise "/dev/ttyS<port>".
std::string serialPortPath(int port);

/// The text buffers of the getters.
enum class TextBuffer
{
    StageSerial,
    StageName,
    ControllerSerial,
    ControllerName,
    Version,
};

/// Copies `text` (zero-terminated; at most the field width is kept: 17
/// characters for serial numbers, 25 for names and the version) into the
/// getter's buffer, terminated, and answers the buffer.
const char* storeText(TextBuffer buffer, const char* text) noexcept;

} // namespace QuorixSDK::flat
