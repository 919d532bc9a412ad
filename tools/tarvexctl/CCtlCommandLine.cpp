#include "CCtlCommandLine.h"

const QStringList& CCtlCommandLine::valueOptions()
{
    static const QStringList names{QStringLiteral("server"), QStringLiteral("trusted-ca"), QStringLiteral("settings"),
                                   QStringLiteral("md5"),    QStringLiteral("version"),    QStringLiteral("file"),
                                   QStringLiteral("serial")};
    return names;
}

const QStringList& CCtlCommandLine::flagOptions()
{
    static const QStringList names{QStringLiteral("virtual"), QStringLiteral("json"), QStringLiteral("latest"),
                                   QStringLiteral("help"),    QStringLiteral("csv")};
    return names;
}

bool CCtlCommandLine::parse(const QStringList& arguments)
{
    m_words.clear();
    m_options.clear();
    m_error.clear();
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1String("-")) || argument == QLatin1String("-")) {
            m_words << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("-h")) {
            m_options.insert(QStringLiteral("help"), QString());
            continue;
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            m_error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        }
        QString name = argument.mid(2);
        QString value;
        const int equals = name.indexOf(QLatin1Char('='));
        const bool inline_ = equals >= 0;
        if (inline_) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        if (flagOptions().contains(name)) {
            if (inline_) {
                m_error = QStringLiteral("option --%1 takes no value").arg(name);
                return false;
            }
        } else if (valueOptions().contains(name)) {
            if (!inline_) {
                if (i + 1 >= arguments.size()) {
                    m_error = QStringLiteral("option --%1 needs a value").arg(name);
                    return false;
                }
                value = arguments.at(++i);
            }
            if (value.isEmpty()) {
                m_error = QStringLiteral("option --%1 needs a value").arg(name);
                return false;
            }
        } else {
            m_error = QStringLiteral("unknown option --%1").arg(name);
            return false;
        }
        m_options.insert(name, value);
    }
    return true;
}
