// Fuzz entry points, shared by the libFuzzer programs (clang, built by the
// `fuzz` configuration of scripts/test) and the plain corpus replay driver
// that every configuration runs as a test.
//
// Each function takes one input, must never crash, hang or leak, and aborts
// when an invariant of the code under test breaks.  Returns 0 (libFuzzer's
// convention).
//
// Thread safety: one call at a time (they share process-wide services).
#pragma once

#include <cstddef>
#include <cstdint>

namespace QuorixSDK::fuzz {

/// Receive-side reassembly.  Byte 0 chooses the framing (bit 0: USB or
/// serial) and the mode (bit 1):
///  - raw: the rest is cut into packets as the transport would hand them
///    over (64 bytes each, a shorter tail as a packet cut short) and fed to
///    one Reassembler, which must keep within its buffer;
///  - round trip: the rest is a record (8-byte header, payload) that is
///    packed as a box packs a reply and put together again; the result must
///    be the record.
int reassembly(const uint8_t* data, size_t size);

/// Controller::parseReply on a controller without a transport, with the
/// library's own stage, card and bus device factories.  Byte 0 is the stage
/// group the stage-connection reply reports (every group the stage table
/// models is a byte value; the corpus has one input per group),
/// byte 1 the logging level (bits 0-1), the transport kind (bit 2) and the
/// eighth of the catalogue read back (bits 3-5, see below); the rest is a
/// sequence of replies, each an 8-byte header (code, length, param1, param2,
/// little endian) followed by min(length, what is left, 504) payload bytes.
/// The stage-connection reply for the chosen group goes first.  After the
/// replies the values of the catalogue are read: every value when
/// setFullReadBack(true) was called (the corpus replay), otherwise those
/// whose number modulo 8 is the input's eighth.  A fresh controller per
/// input; its events are dropped (no event thread runs during the inputs).
int parseReply(const uint8_t* data, size_t size);

/// parseReply reads back the whole catalogue after every input (false, the
/// default for fuzzing: an eighth chosen by the input).  Call before the
/// first input.
void setFullReadBack(bool full);

} // namespace QuorixSDK::fuzz
