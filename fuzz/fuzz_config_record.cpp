// A unit configuration record as the remote service sends it, through CManageEeprom::setEepromData. Nothing is
// connected to the manager's signals but the counts kept here; its own hand-over of checked words to the unit
// write is cut, and the USB backend refuses any use, so no record reaches a device.
//
// Input: the record text, one byte per character (as it comes off the line).
#include "CDataExchange.h"
#include "CManageEeprom.h"
#include "FuzzSupport.h"
#include "NoDeviceBackend.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::makeCoreApplication();
    fuzz::NoDeviceBackend::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));

    CManageEeprom manager;
    QObject::disconnect(&manager, &CManageEeprom::emitProgrammingEeprom, &manager,
                        &CManageEeprom::slotProgrammingEeprom);
    int programming = 0;
    int rejected = 0;
    int dataErrors = 0;
    int messages = 0;
    int other = 0;
    QString words;
    QObject::connect(&manager, &CManageEeprom::emitProgrammingEeprom, [&](const QString& eeprom, const QString&) {
        ++programming;
        words = eeprom;
    });
    QObject::connect(&manager, &CManageEeprom::emitManageEepromState, [&](CManageEeprom::ManageEepromState state) {
        if (state == CManageEeprom::RecordRejected)
            ++rejected;
        else
            ++other;
    });
    QObject::connect(&manager, &CManageEeprom::emitDataError, [&](int) { ++dataErrors; });
    QObject::connect(&manager, &CManageEeprom::emitMessageFromServer, [&](const QString&) { ++messages; });
    QObject::connect(&manager, &CManageEeprom::emitSendEeprom, [&](const QString&) { ++other; });
    QObject::connect(&manager, &CManageEeprom::emitSetFlashData, [&](const QString&) { ++other; });

    manager.setEepromData(text);
    QCoreApplication::sendPostedEvents();

    const QString what = QStringLiteral("record: %1").arg(text.left(2000));
    // One record, one answer at most: written, refused, or passed on as a message.
    FUZZ_CHECK(programming + rejected + dataErrors + messages <= 1, what);
    FUZZ_CHECK(other == 0, what);
    if (programming == 1) {
        // What goes to the unit is exactly what the record carried for it: whole 32-bit words, one write's worth.
        FUZZ_CHECK(words == manager.unitDataText(), what);
        const QStringList list = words.split(QStringLiteral(", "));
        FUZZ_CHECK(list.size() <= CDataExchange::WriteBufferWords, what);
        FUZZ_CHECK(manager.isFlashData() == text.contains(QLatin1String("<flashdata>"), Qt::CaseInsensitive), what);
    }
    return 0;
}
