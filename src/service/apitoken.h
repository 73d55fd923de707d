#pragma once

#include <QString>

// The client token the service expects with every request: 18 lower-case
// letters and digits, assembled at run time from six 3-character pieces (a
// build setting, so that the token is not one greppable string).
QString getApiToken();
