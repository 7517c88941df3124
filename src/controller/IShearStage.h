// The shear cell stage family.  It adds no operation to IStage (the motion
// belongs to the shear cell card); the interface lets a lookup tell a shear
// cell stage from any other stage.
#pragma once

#include "controller/IStage.h"

#include <cstdint>

namespace QuorixSDK {

class IShearStage : public IStage
{
protected:
    IShearStage() = default;
};

} // namespace QuorixSDK
