#include "trayhost.h"

// The Windows notification area leaves the menu to the program.
bool trayHostDrawsMenus()
{
    return false;
}
