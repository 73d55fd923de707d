#include "demorun.h"

// A build without the stand-in (TOVRA_DEMO off): --demo is not offered.
class DemoService
{
};

DemoRun::DemoRun() = default;
DemoRun::~DemoRun() = default;

bool DemoRun::builtIn()
{
    return false;
}

std::unique_ptr<DemoRun> DemoRun::start(const QString &, const QString &, QString *error, int *exitCode)
{
    *error = QStringLiteral("this build has no demo service");
    *exitCode = 2;
    return nullptr;
}

QUrl DemoRun::url() const
{
    return {};
}

QUrl DemoRun::hostDocumentUrl() const
{
    return {};
}

void DemoRun::seed(const AppState &, bool)
{
}
