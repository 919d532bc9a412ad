#include "CExternalBrowser.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcBrowser, "tarvex.browser", QtInfoMsg)

QString& openerProgram()
{
    static QString program = QStringLiteral("xdg-open");
    return program;
}

bool isWebAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

QProcess* CExternalBrowser::open(const QUrl& url, QObject* parent)
{
    if (!isWebAddress(url)) {
        qCWarning(lcBrowser) << "Refused to open" << url.toString() << "in the browser: not an http(s) address";
        return nullptr;
    }
    auto* process = new QProcess(parent);
    // The address is the only argument and no shell is involved, so nothing in it is read as a command or an
    // option (it starts with "http").
    process->start(openerProgram(), {url.toString(QUrl::FullyEncoded)}, QIODevice::ReadWrite);
    return process;
}

void CExternalBrowser::setProgram(const QString& program)
{
    openerProgram() = program;
}

QString CExternalBrowser::program()
{
    return openerProgram();
}
