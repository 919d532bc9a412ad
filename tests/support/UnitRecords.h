#pragma once

#include "CDataExchange.h"
#include "CEepromEncryption.h"
#include "CManageEeprom.h"
#include "CTextCipher.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Unit memories and records for tests: what a unit stores, and the record its read gives.

inline QString testWordText(const std::vector<quint32>& words)
{
    QStringList parts;
    for (quint32 w : words)
        parts << QStringLiteral("0x%1").arg(w, 8, 16, QChar('0'));
    return parts.join(QStringLiteral(", "));
}

// A unit memory of `blocks` 256-byte blocks as the unit stores it: plain words (word 125 the marker)
// enciphered with the word cipher, block by block.
inline QByteArray storedUnitMemory(int blocks, quint32 marker = 1, quint32 seed = 7)
{
    std::vector<quint32> plain(size_t(blocks) * 64);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = quint32(0x01000193u * (i + seed)) ^ 0x5a5a0000u;
    if (plain.size() > 124)
        plain[124] = marker;
    CEepromEncryption cipher(blocks, testWordText(plain));
    cipher.encryptBlocks();
    QByteArray bytes;
    if (!cipher.getBytes(bytes, blocks * 256))
        return {};
    return bytes;
}

// The record of a memory, built the way the record manager builds it, without the unit.
inline QString unitRecordOf(const QByteArray& memory)
{
    QStringList items;
    for (int at = 0; at < memory.size(); at += 256)
        items << QLatin1Char('<') + CTextCipher().encryptText(CDataExchange::unitDataText(memory.mid(at, 256))) +
                     QLatin1Char('>');
    return CManageEeprom::recordText(int(items.size()), items.join(QLatin1Char(';')));
}
