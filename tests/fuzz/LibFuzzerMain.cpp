// The libFuzzer entry of one target; QUORIX_FUZZ_TARGET names the function.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return QuorixSDK::fuzz::QUORIX_FUZZ_TARGET(data, size);
}
