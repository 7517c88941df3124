// StageFactory: creates the stage object for the StageGroup a controller
// reports in its stage-connection reply.
//
// The classes come from one table (StageFactory.cpp), one row per group; a
// group without a row yields null.  Creation never throws: the stage is
// allocated with new (std::nothrow) and a failed allocation or a throwing
// constructor yields null.  The factory writes nothing to the log; each stage
// constructor writes its own creation line.
//
//     StagePtr stage = StageFactory::getInstance()->create(group, this);
//     // the controller owns it; StagePtr deletes it through StageDeleter
//
// Thread safety: getInstance() and create() may be called from any thread;
// destroy() (the singleton) only while nobody uses the factory (library exit).
#pragma once

#include "controller/IController.h"
#include "controller/IStage.h"

#include <new>
#include <span>

namespace QuorixSDK {

/// One row of the stage table: the class created for `group`.
struct StageTableRow
{
    StageGroup group;
    /// Allocates the stage without throwing; null when the allocation fails.
    IStage* (*create)(StageGroup group, IController* controller);
};

/// The usual row creator: `makeStage<StandardStage>`.  The class takes
/// (StageGroup, IController*).
template <class StageClass> IStage* makeStage(StageGroup group, IController* controller)
{
    return new (std::nothrow) StageClass(group, controller);
}

/// The stage table, in the order of its rows.  Thread-safe: yes (immutable).
std::span<const StageTableRow> stageTable() noexcept;

class StageFactory
{
public:
    /// The factory, created on first use; null only when that allocation
    /// failed.  Thread-safe: yes.
    static StageFactory* getInstance() noexcept;
    /// Deletes the singleton; the next getInstance() creates a new one.
    /// Thread-safe: no — only while nobody uses the factory (library exit).
    static void destroy() noexcept;

    /// A new stage of the class the table gives for `group`, or null for a
    /// group without a class or a failed allocation.  `controller` becomes the
    /// stage's back pointer (not owned; may be null in tests).
    /// Thread-safe: yes.
    StagePtr create(StageGroup group, IController* controller) const noexcept;
    /// Deletes a stage through its virtual destructor; null is ignored.
    /// Thread-safe: yes (for distinct stages).
    static void destroy(IStage* stage) noexcept { StageDeleter{}(stage); }

    StageFactory(const StageFactory&) = delete;
    StageFactory& operator=(const StageFactory&) = delete;

private:
    StageFactory() = default;
    ~StageFactory() = default;
};

} // namespace QuorixSDK
