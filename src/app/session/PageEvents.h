#pragma once

#include "SJsonData.h"

#include <QString>

// The numbers the page and the program exchange, named once: the events of the JSON document the page is sent,
// the flash status it is told, and the error codes of the firmware road.
namespace PageEvents {

enum Event {
    IncludeProgress = 5,       // a small file the page asked for comes in (progress)
    FirmwareProgress = 6,      // a flash under way (progress), or the unit gone after one (0)
    ConfigurationProgress = 10, // a configuration record read, written or flashed (progress)
    ProgrammerFirmware = 11,   // the programmer's own firmware version
    Error = 12,                // an error, with its code
};

// The flash status (isStatus).
enum Status {
    StatusIdle = 0, // nothing runs: ended without finishing, or never started
    StatusFlashing = 1,
    StatusFinished = 3,
};

// Error codes of event 12 beside the HTTP client's own (a status, or 500 and 501 with a network error). 34 to 36
// are the program's own: a version text no unit can take, a flash that ended before anything went to the unit
// (sent after the error that ended it; the unit was not changed), and a server address that is not https.
enum ErrorCode {
    ErrorRetry = 22,            // the download is tried again (with the count), or the remote service failed
    ErrorVersionNotValid = 34,
    ErrorFlashNotStarted = 35,
    ErrorDomainRefused = 36,
    ErrorFailedBefore = 50,     // the file asked for last failed its check
};

inline SJsonData event(int event, int progress = 0, const QString& firmwareVersion = QString())
{
    SJsonData data;
    data.event = event;
    data.progress = progress;
    data.firmwareVersion = firmwareVersion;
    return data;
}

inline SJsonData error(int code, int subcode = 0, int retries = 0)
{
    SJsonData data;
    data.event = Error;
    data.errorCode = code;
    data.errorSubcode = subcode;
    data.retries = retries;
    return data;
}

} // namespace PageEvents
