#include "SampleConfiguration.h"

#include "CEepromEncryption.h"

#include <QStringList>

QByteArray sampleConfigurationMemory()
{
    constexpr int blocks = 8;
    QStringList words;
    for (int i = 0; i < blocks * 64; ++i)
        words << QStringLiteral("0x%1").arg(i == 124 ? 1u : quint32(0x00010001u * quint32(i) + 0x0a0b0000u), 8, 16, QChar('0'));
    CEepromEncryption cipher(blocks, words.join(QStringLiteral(", ")));
    cipher.encryptBlocks();
    QByteArray bytes;
    if (!cipher.getBytes(bytes, blocks * 256))
        return {};
    return bytes;
}
