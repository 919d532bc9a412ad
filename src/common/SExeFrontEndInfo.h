#pragma once

#include <QMetaType>
#include <QString>

// What the main window tells the page about the unit: which of the texts are valid, then the texts.
struct SExeFrontEndInfo
{
    enum ValidField : quint32 { VersionValid = 0x1, SerialValid = 0x2, SignatureValid = 0x4 };

    quint32 code = 0; // bit set of valid fields
    QString version;  // unit firmware version
    QString serial;   // unit serial text
    QString signature;
};

Q_DECLARE_METATYPE(SExeFrontEndInfo)
