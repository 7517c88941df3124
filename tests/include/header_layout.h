/* The record fields whose size and offset the C and the C++ compiler must
   agree on.  Shared by header_c99.c and header_test.cpp. */
#ifndef QUORIX_TESTS_HEADER_LAYOUT_H
#define QUORIX_TESTS_HEADER_LAYOUT_H

/* X-macro list of the records whose sizeof the two compilers must agree on; each entry is X(type).
   header_c99.c expands it into its sizes array and header_test.cpp expands it with a running
   index, so an entry's position in the list is the index passed to header_c_size. Both sides
   expand the same list, so entries can be added or reordered here alone. An index past the C
   array's end returns 0, which no real size matches, so a list the two units build differently
   shows up as a failed check rather than a crash. */
#define HEADER_LAYOUT_TYPES(X)                                                                     \
    X(Variant)                                                                                     \
    X(ControllerStatus)                                                                            \
    X(StageConfig)                                                                                 \
    X(SerialCommsInfo)                                                                             \
    X(USBCommsInfo)                                                                                \
    X(CommsSettings)                                                                               \
    X(CommsInfo)                                                                                   \
    X(USBDeviceInfo)                                                                               \
    X(HSSVars)                                                                                     \
    X(Running)                                                                                     \
    X(OptionCardRecord)                                                                            \
    X(ConnectionInformation)

/* X-macro list of (type, field) pairs whose offsetof the two compilers must agree on, expanded in
   the same order by header_c99.c into its offsets array and by the C++ test with a running index.
   Each field must be a direct member name that offsetof accepts in both C and C++. Not every
   member of every type is listed; fields after unions, arrays and padding are the ones whose place
   depends on layout rules. A type listed here but not in the size list still has its offsets
   checked, and the reverse holds too. */
#define HEADER_LAYOUT_FIELDS(X)                                                                    \
    X(SerialCommsInfo, port)                                                                       \
    X(SerialCommsInfo, baudrate)                                                                   \
    X(SerialCommsInfo, timeout)                                                                    \
    X(SerialCommsInfo, portTimeout)                                                                \
    X(SerialCommsInfo, reserved)                                                                   \
    X(USBCommsInfo, productID)                                                                     \
    X(USBCommsInfo, serialNumber)                                                                  \
    X(USBCommsInfo, timeout)                                                                       \
    X(USBCommsInfo, reserved2)                                                                     \
    X(CommsInfo, settings)                                                                         \
    X(USBDeviceInfo, serialNumber)                                                                 \
    X(USBDeviceInfo, manufacturer)                                                                 \
    X(USBDeviceInfo, product)                                                                      \
    X(HSSVars, frequency)                                                                          \
    X(HSSVars, direction)                                                                          \
    X(Running, runFlags)                                                                           \
    X(Running, errorFlags)                                                                         \
    X(Running, imagingStationStatus)                                                               \
    X(Running, status)                                                                             \
    X(ConnectionInformation, controllerFirmwareVersion)                                            \
    X(ConnectionInformation, stageId)                                                              \
    X(ConnectionInformation, stageFirmwareVersion)                                                 \
    X(ConnectionInformation, maxRampRate)                                                          \
    X(ConnectionInformation, stageFlags)                                                           \
    X(ConnectionInformation, sampleCalTable)                                                       \
    X(ConnectionInformation, controllerWords)                                                      \
    X(ConnectionInformation, heater2MinTemp)                                                       \
    X(ConnectionInformation, heater2LimitWord412)                                                  \
    X(ConnectionInformation, reserved416)                                                          \
    X(OptionCardRecord, firmwareVersion)                                                           \
    X(OptionCardRecord, cardData)

#endif
