#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The arguments of one tarvexctl run: global options (anywhere on the line), the command with its words,
// and the command's own options. Options take their value as the next argument or after '='.
class CCtlCommandLine
{
public:
    // Options that take a value; the rest of the known ones are flags.
    static const QStringList& valueOptions();
    static const QStringList& flagOptions();

    // False on a malformed line (an unknown option, a value missing); error() tells why.
    bool parse(const QStringList& arguments);

    QString error() const { return m_error; }
    QString command() const { return m_words.value(0); }
    // The words after the command.
    QStringList words() const { return m_words.mid(1); }
    bool has(const QString& option) const { return m_options.contains(option); }
    QString value(const QString& option) const { return m_options.value(option); }
    bool wantsHelp() const { return has(QStringLiteral("help")); }

private:
    QStringList m_words;
    QHash<QString, QString> m_options;
    QString m_error;
};
