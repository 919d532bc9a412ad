#pragma once

#include "CExternalBrowser.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Stands in for xdg-open while it lives: a script that writes its argument count and arguments, one a line,
// to a record file. For the tests of whatever opens links (header only: needs tarvex_server).
class FakeBrowser
{
public:
    FakeBrowser()
    {
        const QString script = m_dir.filePath(QStringLiteral("opener"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            // Written aside and moved, so a reader never sees half a record.
            file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                           .arg(recordPath())
                           .toUtf8());
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        CExternalBrowser::setProgram(script);
    }
    ~FakeBrowser() { CExternalBrowser::setProgram(QStringLiteral("xdg-open")); }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString recordPath() const { return m_dir.filePath(QStringLiteral("record")); }
    bool ran() const { return QFile::exists(recordPath()); }

    // The record as written: the argument count, then the arguments.
    QStringList record() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The arguments of the last run, after its argument count was checked against them.
    QStringList arguments() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<not run>")};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeLast();
        const int count = lines.isEmpty() ? -1 : lines.takeFirst().toInt();
        if (count != lines.size())
            return {QStringLiteral("<argument count %1>").arg(count)};
        return lines;
    }

    // Runs the opener to its end and forgets the previous record, so each run is checked on its own.
    bool finish(QProcess* process)
    {
        const bool done = process && process->waitForFinished(10000) && process->exitCode() == 0;
        m_last = arguments();
        QFile::remove(recordPath());
        return done;
    }
    QStringList last() const { return m_last; }

private:
    QTemporaryDir m_dir;
    QStringList m_last;
};
