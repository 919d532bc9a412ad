#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdio>

// What one run of tarvexctl says: findings and steps as lines, errors on standard error, and with --json one
// document on standard output that holds the findings and the last error.
class CCtlOutput
{
public:
    void setJson(bool json) { m_json = json; }
    bool json() const { return m_json; }
    // The command whose help a usage error points to; empty for the general help.
    void setHelpTopic(const QString& command) { m_helpTopic = command; }

    // A finding of the command: on standard output, unless the output is the JSON document.
    void report(const QString& text);
    // A step on the way (writing…, flashing N records…): where the findings go, or to standard error beside
    // the JSON document.
    void note(const QString& text);
    // Where progress goes: beside the findings, or beside the JSON document.
    std::FILE* stepStream() const { return m_json ? stderr : stdout; }
    // An error, on standard error; the last one goes into the document.
    void error(const QString& text);
    // The error for the document alone, when the findings already said it.
    void setError(const QString& text) { m_lastError = text; }
    // Reads a local file, or says why it cannot.
    bool readFile(const QString& path, QByteArray* bytes);
    // Says what is wrong with the command line and where its help is; the usage error's exit code.
    int usage(const QString& problem);

    // One finding for the JSON document.
    void insert(const QString& key, const QJsonValue& value) { m_result.insert(key, value); }
    // Prints the JSON document of this run on standard output (with --json only).
    void printDocument(const QString& command, int exitCode);

    static void print(std::FILE* stream, const QString& text);

private:
    bool m_json = false;
    QString m_helpTopic;
    QJsonObject m_result;
    QString m_lastError;
};
