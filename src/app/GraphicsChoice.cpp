#include "GraphicsChoice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>

#include <unistd.h>

namespace GraphicsChoice {

bool drawInSoftware(const QProcessEnvironment& environment, const QString& deviceFolder)
{
    if (environment.contains(QStringLiteral("QT_QUICK_BACKEND")) || environment.contains(QStringLiteral("QSG_RHI_BACKEND")))
        return false;
    const QString software = environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"));
    if (!software.isEmpty() && software != QLatin1String("0") && software.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
        return true;
    const QDir devices(deviceFolder);
    for (const QString& name : devices.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files)) {
        if (access(QFile::encodeName(devices.filePath(name)).constData(), R_OK | W_OK) == 0)
            return false;
    }
    return true;
}

void apply()
{
    if (drawInSoftware(QProcessEnvironment::systemEnvironment()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    else
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace GraphicsChoice
