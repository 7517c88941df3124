// Test doubles for cards and bus devices that answer nothing: every query
// fails, every reply is ignored, and no information block is there.  A double
// derives from one of these and overrides only what its test looks at, so a
// change to the component interfaces is made here once.
#pragma once

#include "controller/ICard.h"
#include "controller/IInstrumentBusDevice.h"

#include <cstdint>

namespace QuorixSDK::test {

/// The queries a card and a bus device share, all failing.  `Base` is the
/// component interface (or a family interface derived from it).
template <typename Base> class NullValues : public Base
{
public:
    bool getMaxValue(StageValueType, Variant&) override { return false; }
    bool getMinValue(StageValueType, Variant&) override { return false; }
    bool getResolution(StageValueType, Variant&, std::uint32_t) override { return false; }
    bool getValue(StageValueType, Variant, Variant&) override { return false; }
    bool setValue(StageValueType, Variant) override { return false; }
    void parseReply(const Command*) override {}
    std::uint32_t getInfo(void*, std::uint32_t) override { return 0; }
};

/// A card of code 0, version 1, with nothing to initialise.
template <typename Base = ICard> class NullCard : public NullValues<Base>
{
public:
    std::uint16_t type() override { return 0; }
    void init() override {}
    std::uint32_t getVersion() override { return 1; }
};

/// A bus device of type 0.
template <typename Base = IInstrumentBusDevice> class NullBusDevice : public NullValues<Base>
{
public:
    std::uint32_t type() override { return 0; }
};

} // namespace QuorixSDK::test
