// The configuration sequence: what a controller asks the box once the
// transport is up, and the waits for the replies that answer it.
#include "controller/Controller.h"

#include "comms/CallbackSystem.h"
#include "comms/Command.h"
#include "controller/ConnectionManager.h"
#include "controller/ControllerInternals.h"
#include "controller/ICard.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace QuorixSDK {

using namespace controller_detail;

// ---------------------------------------------------------------------------
// Configuration sequence
// ---------------------------------------------------------------------------

std::uint32_t Controller::configurationKind(const CommsInfo* info)
{
    // A null info or any transport other than USB gets the standard kind; a USB connection returns
    // its product ID, which sendConfigurationRequest compares with the imaging-station, plunger
    // and CRX170 kinds, and any other ID runs the standard sequence.
    if (info == nullptr || info->type != eCommsTypeUSB)
        return kKindSerial;
    return info->settings.usb.productID;
}

void Controller::clearResponse()
{
    std::lock_guard<std::mutex> lock(responseMutex_);
    // Clearing every bit before the next requests go out means a signal left over from an earlier
    // step cannot end the coming wait; it must come before the request, or a quick reply's bit
    // could be wiped.
    repliesReceived_ = 0;
}

std::uint32_t Controller::awaitedReplyBit(std::uint16_t code) noexcept
{
    // Codes with no step of their own map to eAwaitOther, which no wait in the configuration
    // sequence names, so their signals are recorded but end nothing.
    switch (code) {
    case eCMDC55_GETSTATUS:
        return eAwaitStatus;
    case eCMDC5X_GETCARDSLOTS:
        return eAwaitCardSlots;
    case eCMDC5X_GETSTAGECONNECTION:
        return eAwaitStageConnection;
    case eCMDC5X_GETSTAGECONFIG:
        return eAwaitStageConfig;
    case eCMDC55_HGCABLEDETAILS:
        return eAwaitHumidityCable;
    default:
        return eAwaitOther;
    }
}

bool Controller::waitForResponse(std::uint32_t& remaining, std::uint32_t intervalMs,
                                 std::uint32_t awaited)
{
    // The countdown of the protocol, with a blocking wait per interval in
    // place of a sleep: the step ends as soon as the flag is set.
    std::unique_lock<std::mutex> lock(responseMutex_);
    // `remaining` is passed by reference, so finishStageSequence spends one budget across both
    // stage waits: with 200 intervals of 50 ms, the two waits together last at most about 10 s.
    // Only an interval that times out counts down; a set bit, even one set before the call, breaks
    // at once.
    while (remaining != 0) {
        if (responseChanged_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this, awaited] {
                return (repliesReceived_ & awaited) != 0;
            }))
            break;
        --remaining;
    }
    // False only when the countdown ran out; a budget already at 0 on entry fails without waiting.
    return remaining != 0;
}

void Controller::request(std::uint16_t command)
{
    // sendCommand only queues and returns, so a run of requests goes out in call order while this
    // thread moves on to its wait.
    sendCommand(command, 0, 0, 0, nullptr, true);
}

void Controller::retireCards()
{
    // Cards move to retiredCards_ instead of being destroyed, so pointers from getCard or an
    // earlier snapshot stay valid; the emptied slots stop receiving broadcasts.
    std::unique_lock<std::shared_mutex> lock(componentsMutex_);
    for (CardPtr& card : cards_) {
        if (card)
            retiredCards_.push_back(std::move(card));
    }
}

void Controller::createCards(std::uint32_t firstSlot, std::uint32_t lastSlot)
{
    // The factory runs before the exclusive lock is taken. `lastSlot` is inclusive, and a slot the
    // factory fills with nothing is cleared at the assignment below.
    std::array<CardPtr, kControllerCardSlots> made;
    for (std::uint32_t i = firstSlot; i <= lastSlot; ++i) {
        if (factories_.createCard)
            made[i] =
                factories_.createCard(cardTypes_[i].load(), static_cast<std::uint16_t>(i), this);
    }
    // Raw pointers are kept so init() can run after the lock is released.
    std::array<ICard*, kControllerCardSlots> toInit{};
    {
        std::unique_lock<std::shared_mutex> lock(componentsMutex_);
        for (std::uint32_t i = firstSlot; i <= lastSlot; ++i) {
            cards_[i] = std::move(made[i]);
            toInit[i] = cards_[i].get();
        }
    }
    // init() queues the cards' own requests: outside the lock.
    for (ICard* card : toInit) {
        if (card != nullptr)
            card->init();
    }
}

bool Controller::finishStageSequence(std::uint32_t remaining, std::uint64_t start)
{
    QX_INFO("Waiting for stage connection response...");
    // The humidity generator's cable details end this wait too: a box with
    // a humidity generator answers them in place of the stage connection.
    if (!waitForResponse(remaining, waits_.stageIntervalMs,
                         eAwaitStageConnection | eAwaitHumidityCable)) {
        QUORIX_LOG_ERROR(
            "Failed to obtained stage connection, aborting connection request." QUORIX_AT);
        timeLine("Failed to establish stage connection, time taken [%d]ms", start);
        return false;
    }
    QX_INFO("Stage connection response obtained, requesting configuration.");
    // Cleared between the two waits, so only a stage-configuration reply that comes after this
    // request can end the second wait.
    clearResponse();
    request(eCMDC5X_GETSTAGECONFIG);
    QX_INFO("Waiting for configuration response...");
    if (!waitForResponse(remaining, waits_.stageIntervalMs, eAwaitStageConfig)) {
        QUORIX_LOG_ERROR(
            "Failed to obtained configuration, aborting connection request." QUORIX_AT);
        timeLine("Failed to establish configuration, time taken [%d]ms", start);
        return false;
    }
    QX_INFO("Configuration response obtained, device initialised.");
    timeLine("Successful connection establish, time taken [%d]ms", start);
    return true;
}

bool Controller::sendConfigurationRequest(const CommsInfo* info)
{
    if (info == nullptr)
        return false;
    // Start time for the timeLine messages on every path.
    const std::uint64_t start = GetMilliseconds();
    const std::uint32_t kind = configurationKind(info);
    bool result = false;

    // The imaging station sends one request and reports success without waiting for any reply.
    if (kind == kKindImagingStation) {
        QX_INFO("Sending configuration request for RDX...");
        request(eCMDC5X_GETIMAGINGSTATIONDETAILS);
        QX_INFO("Assume response obtained, device initialisated.");
        timeLine("Successful connection establish, time taken [%d]ms", start);
        result = true;
    } else if (kind == kKindPlunger) {
        QX_INFO("Sending configuration request for plunger...");
        clearResponse();
        request(eCMDC5X_GETCONTROLLERINFO);
        request(eCMDC5X_GETKEYPODDETAILS);
        request(eCMDC55_CONFIGQUERY);
        request(eCMDC5X_GETSTAGECONNECTION);
        result = finishStageSequence(waits_.stageCountdown, start);
    } else if (kind == kKindCrx170) {
        QX_INFO("Sending configuration request for CRX controller...");
        // The old cards are retired first. The types are set here before createCards reads them,
        // and the flag is cleared only after the cards' init() has queued their own requests.
        retireCards();
        // The CRX170 has its X and Y motor cards in slots 1 and 2 and does not
        // answer a card-slot request.
        cardTypes_[0] = kCrxMotorCardX;
        cardTypes_[1] = kCrxMotorCardY;
        createCards(0, 1);
        clearResponse();
        request(eCMDC5X_GETCRXINFO);
        request(eCMDC5X_GETSTAGECONNECTION);
        result = finishStageSequence(waits_.stageCountdown, start);
    } else {
        QX_INFO("Sending configuration request for standard controllers...");
        clearResponse();
        // The card-slot wait gets 100 intervals of 100 ms, about 10 s; the stage waits get a fresh
        // budget of their own, which is how the whole sequence can take about 20 s.
        std::uint32_t remaining = waits_.cardSlotCountdown;
        request(eCMDC5X_GETCONTROLLERINFO);
        request(eCMDC5X_GETCONTROLLERINFO2);
        request(eCMDC5X_GETCONTROLLERINFO3);
        request(eCMDC5X_GETCARDSLOTS);
        request(eCMDC5X_GETSTAGECABLELIMIT);
        request(eCMDC5X_GETLNPDETAILS);
        request(eCMDC5X_GETKEYPODDETAILS);
        QX_INFO("Waiting for extention card reply...");
        // When the card-slot reply never comes, result stays false and no stage request is sent.
        if (!waitForResponse(remaining, waits_.cardSlotIntervalMs, eAwaitCardSlots)) {
            QUORIX_LOG_ERROR(
                "Failed to obtained extention card reply, aborting connection request." QUORIX_AT);
            timeLine("Failed to establish extension card installation, time taken [%d]ms", start);
        } else {
            QX_INFO("Obtained extention card reply.");
            // Cards are made only after onCardSlotsReply has stored every slot's type and
            // signalled, so each factory call sees the reported type.
            retireCards();
            createCards(0, kControllerCardSlots - 1);
            clearResponse();
            request(eCMDC5X_GETHGDATA);
            request(eCMDC5X_GETHGVALUES);
            request(eCMDC55_CWDETAILS);
            request(eCMDC55_CONFIGQUERY);
            request(eCMDC5X_GETSTAGECONNECTION);
            result = finishStageSequence(waits_.stageCountdown, start);
        }
    }
    // Logged on every path, failures included.
    QX_INFO("Completed communications initialisation.");
    return result;
}

} // namespace QuorixSDK
