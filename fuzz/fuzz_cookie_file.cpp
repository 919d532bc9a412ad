// The cookie file "TXCookies.txt" through CMyNetworkCookieJar::read, then write and read again: the cookies
// come back the same, in the same order.
//
// The file keeps expiry dates to the second, so a cookie is compared in its written form, and one that expires
// within a minute of now is left out of the comparison (the second read may rightly find it expired).
//
// Input: the file's bytes.
#include "CMyNetworkCookieJar.h"
#include "FuzzSupport.h"

#include <QDateTime>
#include <QFile>

namespace {

QByteArrayList lasting(const QList<QNetworkCookie>& cookies, const QDateTime& until)
{
    QByteArrayList forms;
    for (const QNetworkCookie& cookie : cookies) {
        if (cookie.expirationDate() > until)
            forms << cookie.toRawForm(QNetworkCookie::Full);
    }
    return forms;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::makeCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QDir(fuzz::scratchFolder()).filePath(QLatin1String(CMyNetworkCookieJar::FileName));
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            fuzz::fail(__FILE__, __LINE__, "write the input", file.errorString());
    }

    const QList<QNetworkCookie> first = CMyNetworkCookieJar::read(path);
    for (const QNetworkCookie& cookie : first)
        FUZZ_CHECK(!cookie.isSessionCookie(), QString::fromUtf8(cookie.toRawForm()));
    FUZZ_CHECK(CMyNetworkCookieJar::write(path, first), QStringLiteral("write failed"));
    const QList<QNetworkCookie> second = CMyNetworkCookieJar::read(path);

    const QDateTime until = QDateTime::currentDateTime().addSecs(60);
    const QByteArrayList want = lasting(first, until);
    const QByteArrayList got = lasting(second, until);
    FUZZ_CHECK(got == want, QStringLiteral("input:\n%1\nfirst read:\n%2\nsecond read:\n%3")
                                .arg(QString::fromUtf8(input), QString::fromUtf8(want.join('\n')),
                                     QString::fromUtf8(got.join('\n'))));
    return 0;
}
