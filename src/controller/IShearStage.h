// The shear cell stage family.  It adds no operation to IStage (the motion
// belongs to the shear cell card); the interface lets a lookup tell a shear
// cell stage from any other stage.
//
// An interface beside IStage rather than below it: the shear cell stage is a
// Stage underneath, and a second IStage base would give it two of
// everything.  The card finds it from the controller's stage with a
// cross-cast (ComponentLookup's findStage).
#pragma once

namespace QuorixSDK {

class IShearStage
{
public:
    virtual ~IShearStage() = default;

protected:
    IShearStage() = default;
    IShearStage(const IShearStage&) = default;
    IShearStage& operator=(const IShearStage&) = default;
};

} // namespace QuorixSDK
