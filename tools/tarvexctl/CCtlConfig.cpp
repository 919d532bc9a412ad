#include "CCtlConfig.h"

#include "CCtlOutput.h"
#include "CCtlProgrammer.h"
#include "CManageEeprom.h"
#include "CtlExit.h"

#include <QFile>

CCtlConfig::CCtlConfig(CCtlOutput& out, CCtlProgrammer& programmer) : m_out(out), m_programmer(programmer) {}

int CCtlConfig::run(const QStringList& words)
{
    const QString what = words.value(0);
    if (what == QLatin1String("read"))
        return read(words);
    if (what == QLatin1String("write"))
        return write(words);
    return m_out.usage(what.isEmpty() ? QStringLiteral("config needs read or write")
                                      : QStringLiteral("config %1: not read or write").arg(what));
}

int CCtlConfig::read(const QStringList& words)
{
    if (words.size() > 2)
        return m_out.usage(QStringLiteral("config read: unexpected argument %1").arg(words.at(2)));
    m_out.insert(QStringLiteral("action"), QStringLiteral("read"));
    CCtlProgrammer::Probe found;
    if (const int rc = m_programmer.requireUnit(&found))
        return rc;
    QString record;
    int rc = CtlExit::TransferFailed;
    const bool ended = m_programmer.runOnDevice<CManageEeprom>(
        [&](CManageEeprom* manager, QObject* context, const CCtlWait::Done& done) {
            QObject::connect(manager, &CManageEeprom::emitSendEeprom, context, [&, done](const QString& text) {
                record = text;
                rc = CtlExit::Ok;
                done();
            });
            QObject::connect(manager, &CManageEeprom::emitManageEepromState, context,
                             [&, done](CManageEeprom::ManageEepromState state) {
                                 if (state == CManageEeprom::UnitLost || state == CManageEeprom::UsbFailed) {
                                     rc = state == CManageEeprom::UnitLost ? CtlExit::NoUnit : CtlExit::TransferFailed;
                                     done();
                                 }
                             });
            QMetaObject::invokeMethod(manager, &CManageEeprom::getEepromData, Qt::QueuedConnection);
        });
    if (!ended || rc != CtlExit::Ok) {
        m_out.error(QStringLiteral("reading the configuration failed"));
        return rc;
    }
    m_out.insert(QStringLiteral("record"), record);
    if (words.size() < 2) {
        m_out.report(record);
        return CtlExit::Ok;
    }
    QFile file(words.at(1));
    m_out.insert(QStringLiteral("file"), file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(record.toUtf8() + '\n') < 0) {
        m_out.error(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
        return CtlExit::Failure;
    }
    m_out.report(QStringLiteral("configuration written to %1").arg(file.fileName()));
    return CtlExit::Ok;
}

int CCtlConfig::write(const QStringList& words)
{
    if (words.size() < 2)
        return m_out.usage(QStringLiteral("config write needs a FILE"));
    if (words.size() > 2)
        return m_out.usage(QStringLiteral("config write: unexpected argument %1").arg(words.at(2)));
    m_out.insert(QStringLiteral("action"), QStringLiteral("write"));
    m_out.insert(QStringLiteral("file"), words.at(1));
    QByteArray bytes;
    if (!m_out.readFile(words.at(1), &bytes))
        return CtlExit::Failure;
    CCtlProgrammer::Probe found;
    if (const int rc = m_programmer.requireUnit(&found))
        return rc;
    int rc = CtlExit::TransferFailed;
    const QString record = QString::fromUtf8(bytes).trimmed();
    const bool ended = m_programmer.runOnDevice<CManageEeprom>(
        [&](CManageEeprom* manager, QObject* context, const CCtlWait::Done& done) {
            QObject::connect(manager, &CManageEeprom::emitManageEepromState, context,
                             [&, done](CManageEeprom::ManageEepromState state) {
                                 switch (state) {
                                 case CManageEeprom::Programming:
                                     m_out.note(QStringLiteral("writing…"));
                                     return;
                                 case CManageEeprom::Programmed:
                                     rc = CtlExit::Ok;
                                     break;
                                 case CManageEeprom::RecordRejected:
                                     rc = CtlExit::VerificationFailed;
                                     break;
                                 case CManageEeprom::UnitLost:
                                     rc = CtlExit::NoUnit;
                                     break;
                                 case CManageEeprom::UsbFailed:
                                     rc = CtlExit::TransferFailed;
                                     break;
                                 }
                                 done();
                             });
            QObject::connect(manager, &CManageEeprom::emitLogText, context, [this](const QString& text) {
                if (text.contains(QLatin1String("rejected")) || text.contains(QLatin1String("refused")))
                    m_out.error(text);
            });
            QObject::connect(manager, &CManageEeprom::emitDataError, context, [&, done](int) {
                rc = CtlExit::VerificationFailed;
                done();
            });
            QObject::connect(manager, &CManageEeprom::emitMessageFromServer, context, [&, done](const QString& text) {
                m_out.error(QStringLiteral("the file holds a message, not a configuration: %1").arg(text));
                rc = CtlExit::VerificationFailed;
                done();
            });
            QMetaObject::invokeMethod(manager, [manager, record] { manager->setEepromData(record); },
                                      Qt::QueuedConnection);
        });
    if (!ended || rc != CtlExit::Ok) {
        m_out.error(rc == CtlExit::VerificationFailed ? QStringLiteral("the unit refused the configuration record")
                                                      : QStringLiteral("writing the configuration failed"));
        return rc;
    }
    m_out.report(QStringLiteral("configuration written into the unit"));
    return CtlExit::Ok;
}
