/* A program built against an installed libQuorixSDK: prints its version. */
#include <quorix/QuorixSDK.h>
#include <stdio.h>

int main(void)
{
    char version[16];
    if (!quorixGetVersion(version, sizeof version)) {
        return 1;
    }
    printf("libQuorixSDK %s\n", version);
    return 0;
}
