#pragma once

#include "CCtlCommandLine.h"
#include "CDeviceThread.h"
#include "SInternetConnection.h"
#include "SUnitIdentity.h"
#include "CXmlParser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class CLoadFile;

// The commands of tarvexctl. Device work runs on a device thread, as in the program, and this thread
// waits for it in an event loop; network work runs here through the program's HTTP client.
class CTarvexCtl : public QObject
{
    Q_OBJECT

public:
    enum ExitCode {
        Ok = 0,
        Failure = 1, // a local file could not be read or written
        UsageError = 2,
        NoProgrammer = 3,
        NoUnit = 4,
        VerificationFailed = 5,
        TransferFailed = 6,
        NetworkFailed = 7,
        NoSuchFirmware = 8, // the unit's catalogue lists no file with the MD5 asked for (or none at all, for --latest)
    };

    explicit CTarvexCtl(QObject* parent = nullptr);
    ~CTarvexCtl() override;

    // Runs the command the arguments (without the program name) ask for and returns the exit code.
    int run(const QStringList& arguments);

    static QString generalHelp();
    // The help of one command; empty for an unknown command.
    static QString commandHelp(const QString& command);
    // The options a command takes besides the global ones.
    static QStringList commandOptions(const QString& command);

private:
    // What one look at the programmer found.
    struct Probe
    {
        bool programmer = false;
        int openError = 0; // why a programmer on the bus could not be opened (a UsbResult), or 0
        quint32 productId = 0;
        QString firmwareText;
        QString serialText;
        QString mode; // "bypass", "remote-starter" or "updater"
        bool unitAnswers = false;
        SUnitIdentity unit;
    };

    int dispatch(const QString& command);
    // Says what is wrong with the command line and where its help is; UsageError.
    int usage(const QString& problem);
    // A finding of the command: on standard output, unless the output is the JSON document.
    void report(const QString& text);
    // A step on the way (writing…, flashing N records…): where the findings go, or to standard error beside
    // the JSON document.
    void note(const QString& text);
    // Prints the JSON document of this run on standard output.
    void printDocument(const QString& command, int exitCode);

    void setUp(CLoadFile& settings);
    // Says that no programmer can be used, and why when one is on the bus; NoProgrammer.
    int noProgrammer(int openError);
    // Runs `job` on the device thread and waits for it here.
    void onDevice(const std::function<void()>& job);
    // Waits here until `done` is called (from a signal) or the deadline passes; false on the deadline.
    bool waitFor(const std::function<void(const std::function<void()>& done)>& start, int deadlineMs);
    Probe probe();
    // The probe, and the exit code when the programmer or the unit is missing (Ok otherwise).
    int requireUnit(Probe* found);
    // Fetches one file of kind `kind` from the update server; the exit code. An answer longer than
    // `expectedSize` and a margin is refused (0: the client's own cap alone).
    int fetch(int kind, const QString& path, QByteArray* body, qint64 expectedSize = 0);
    // Fetches and reads the catalogue of the unit with this serial text; the exit code.
    int readCatalogue(const QString& unitSerial, CXmlParser* parser);
    // The row of the unit's catalogue for the file with this MD5, or with an empty MD5 the newest file (the
    // highest version) it lists; the exit code (NoSuchFirmware when the catalogue lists no such file, or gives
    // it no version a unit can be told).
    int catalogueFile(const QString& unitSerial, const QString& md5, CXmlParser::FileRow* row);

    int list();
    int catalogue();
    int flash();
    int configRead();
    int configWrite();
    int mode();
    int updater();
    int options();
    // The bypass unit's option block: read (and deciphered), or written (enciphered as the read found it).
    int readOptions(QByteArray* block, QString* unitText, int* chunks);
    int writeOptions(const QString& unitText, int chunks, const QByteArray& block);

    CCtlCommandLine m_line;
    bool m_json = false;
    // The command's findings, for the JSON document.
    QJsonObject m_result;
    CDeviceThread* m_device = nullptr;
    QString m_folder; // the working folder: settings, and the list of failed flashes
    QString m_server;
    QString m_trustedCa;
    SInternetConnection m_connection;
};
