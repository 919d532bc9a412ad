/*
 * Routes each run's text by the --json flag. report prints findings on standard output only when
 * no JSON document is wanted, and note sends steps to stepStream. error always writes to standard
 * error and keeps the text as the last error. With --json, printDocument is called once at the end
 * and writes the collected findings with the command, exit code, ok flag and, on failure, that
 * last error.
 */
#include "CCtlOutput.h"

#include "CtlExit.h"

#include <QFile>
#include <QJsonDocument>

void CCtlOutput::print(std::FILE* stream, const QString& text)
{
    // Each line is flushed at once, so steps on one stream and errors on the other appear in the
    // order they were made.
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

void CCtlOutput::report(const QString& text)
{
    if (!m_json)
        print(stdout, text);
}

void CCtlOutput::note(const QString& text)
{
    print(stepStream(), text);
}

void CCtlOutput::error(const QString& text)
{
    m_lastError = text;
    print(stderr, QStringLiteral("tarvexctl: ") + text);
}

bool CCtlOutput::readFile(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    *bytes = file.readAll();
    return true;
}

int CCtlOutput::usage(const QString& problem)
{
    error(problem);
    std::fputs(qPrintable(m_helpTopic.isEmpty() ? QStringLiteral("Try 'tarvexctl --help'.\n")
                                                : QStringLiteral("Try 'tarvexctl %1 --help'.\n").arg(m_helpTopic)),
               stderr);
    return CtlExit::UsageError;
}

void CCtlOutput::printDocument(const QString& command, int exitCode)
{
    if (!m_json)
        return;
    QJsonObject document = m_result;
    document.insert(QStringLiteral("command"), command);
    document.insert(QStringLiteral("exitCode"), exitCode);
    document.insert(QStringLiteral("ok"), exitCode == CtlExit::Ok);
    // Only a failed run carries an error key; a run that ends Ok leaves out any error said along
    // the way.
    if (exitCode != CtlExit::Ok)
        document.insert(QStringLiteral("error"), m_lastError);
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}
