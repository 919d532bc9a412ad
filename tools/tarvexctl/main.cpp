// tarvexctl: the Tarvex Manager's command-line companion.
#include "CTarvexCtl.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The same names as the program, so that the default settings file is the program's own.
    QCoreApplication::setOrganizationName(QStringLiteral("Ovelia"));
    QCoreApplication::setApplicationName(QStringLiteral("tarvex-manager"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.51"));

    CTarvexCtl ctl;
    return ctl.run(QCoreApplication::arguments().mid(1));
}
