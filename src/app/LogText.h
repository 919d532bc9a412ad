#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The log panel's lines: each with its time, the documents exchanged with the page told in plain words beside
// their raw text, and the text a technician saves for support with every secret taken out.
namespace LogText {

// "14:30:01.123  text".
QString stamped(const QDateTime& when, const QString& text);

// What a document exchanged with the page says, in a few plain words ("programmer connected; unit 0112…,
// firmware 1.07; flash under way, 20 %; error 22"); empty for a text that is no such document.
QString plainWords(const QString& text);

// The log as it may leave the machine: password and checksum fields, the page's signature, cookies and the
// given secrets (a proxy password, the login digest, keys) are replaced with "<hidden>".
QString forSupport(const QString& log, const QStringList& secrets);

} // namespace LogText
