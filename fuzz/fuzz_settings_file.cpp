// The settings file "configTarvex" through CLoadFile::load, then save and a second load into a fresh object:
// the second load must give the values of the first.
//
// The file format cannot carry every value a load can produce, and those inputs are not held to the round
// trip: a line is read 256 bytes at a time, so a saved line longer than that comes back cut; and the first key
// text found anywhere in a line decides what the line sets, so a value holding a key text (possible after
// a load removed the key from inside it) comes back as another setting. Every other input must come back whole.
//
// Input: the file's bytes.
#include "CLoadFile.h"
#include "FuzzSupport.h"

#include <QFile>

namespace {

const char* const kKeyTexts[] = {"[Settings]:",  "[IP]:",          "[Port]:",     "[Socks5]:",        "[Authentication]:",
                                 "[ProxyUsername]:", "[ProxyPassword]:", "[Email]:", "[Checksum]:", "[Language]:",
                                 "[Domain]:",    "[Device]:",      "[TrustedCa]:", "[RemoteService]:", "[TextKey]:",
                                 "[AesKey]:",    "[AesIv]:",       "[WordKey]:"};

// Whether every line of a saved file reads back as what was written: it fits one read, and it holds exactly one
// key text (its own, at its start).
bool carriesItsValues(const QByteArray& saved)
{
    for (const QByteArray& line : saved.split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.size() > 256)
            return false;
        int keys = 0;
        for (const char* key : kKeyTexts)
            keys += int(line.count(key));
        if (keys != 1)
            return false;
    }
    return true;
}

QString valuesOf(const CLoadFile& s)
{
    const CCipherKeys keys = s.cipherKeys();
    return QStringList{QString::number(s.type()), QString::number(s.port()), s.host(), QString::number(s.socks5()),
                       QString::number(s.authentication()), s.userName(), s.password(), s.email(), s.checksum(),
                       QString::number(s.language()), s.domain(), s.device(), s.trustedCa(), s.remoteService(),
                       QString::fromLatin1(keys.textKey().toHex()), QString::fromLatin1(keys.aesKey().toHex()),
                       QString::fromLatin1(keys.aesIv().toHex()), QString::fromLatin1(keys.wordKey().toHex())}
        .join(QLatin1Char('\n'));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::makeCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = fuzz::scratchFolder();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(QDir(folder).filePath(QLatin1String(CLoadFile::FileName)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            fuzz::fail(__FILE__, __LINE__, "write the input", file.errorString());
    }

    CLoadFile first;
    first.initialise(folder);
    first.load();
    FUZZ_CHECK(first.save(), QStringLiteral("save failed"));
    const QByteArray saved = readFile(first.fileName());

    CLoadFile second;
    second.initialise(folder);
    second.load();
    if (carriesItsValues(saved)) {
        FUZZ_CHECK(valuesOf(second) == valuesOf(first),
                   QStringLiteral("input:\n%1\nsaved:\n%2\nfirst load:\n%3\nsecond load:\n%4")
                       .arg(QString::fromUtf8(input), QString::fromUtf8(saved), valuesOf(first), valuesOf(second)));
    }
    // The keys a file names are installed for the whole program; the next input starts from the built-in ones.
    CCipherKeys::setActive(CCipherKeys());
    return 0;
}
