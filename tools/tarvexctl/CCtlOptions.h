#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class CCtlOutput;
class CCtlProgrammer;

// The options command: the bypass unit's option block, read and deciphered, or written enciphered the way
// the unit's own block was read, and read back.
class CCtlOptions
{
public:
    CCtlOptions(CCtlOutput& out, CCtlProgrammer& programmer);

    // `words`: get, or set HEX.
    int run(const QStringList& words);

private:
    int read(QByteArray* block, QString* unitText, int* chunks);
    int write(const QString& unitText, int chunks, const QByteArray& block);

    CCtlOutput& m_out;
    CCtlProgrammer& m_programmer;
};
