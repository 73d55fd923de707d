#include "reducedmotion.h"

#include <windows.h>

bool desktopTurnsAnimationsOff()
{
    BOOL animations = TRUE;
    if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
        return !animations;
    return false;
}
