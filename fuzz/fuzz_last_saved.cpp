// The remote-starter's last-saved file ("configStarter") through CRemoteStarterOptions::blockFromLastSaved, and
// the line lastSavedLine writes for a block: a block read from any text is written so that it reads the same,
// and a line written for any block gives that block back.
//
// Input: the file's text, one byte per character; its first 256 bytes (zero-filled) are also a block to write.
#include "CRemoteStarterOptions.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromLatin1(bytes);

    const QByteArray block = CRemoteStarterOptions::blockFromLastSaved(text);
    FUZZ_CHECK(block.isEmpty() || block.size() == CRemoteStarterOptions::BlockSize, text.left(2000));
    if (!block.isEmpty()) {
        const QString line = CRemoteStarterOptions::lastSavedLine(block);
        FUZZ_CHECK(CRemoteStarterOptions::blockFromLastSaved(line) == block, text.left(2000));
    }

    QByteArray own = bytes.left(CRemoteStarterOptions::BlockSize);
    own.append(QByteArray(CRemoteStarterOptions::BlockSize - own.size(), '\0'));
    const QString line = CRemoteStarterOptions::lastSavedLine(own);
    FUZZ_CHECK(line.endsWith(QLatin1Char('\n')) && line.count(QLatin1Char('\n')) == 1, line);
    FUZZ_CHECK(CRemoteStarterOptions::blockFromLastSaved(line) == own, line);
    // The line in a file among others, with the CR LF a copy through another system may give it.
    FUZZ_CHECK(CRemoteStarterOptions::blockFromLastSaved(QStringLiteral("# kept\r\n") + line.chopped(1) +
                                                         QStringLiteral("\r\n")) == own,
               line);
    return 0;
}
