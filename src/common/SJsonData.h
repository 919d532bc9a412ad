#pragma once

#include <QMetaType>
#include <QString>

// One request from the page to the main window, or an answer or event back.
struct SJsonData
{
    int request = 0;       // 7 unit options, 10 unit configuration
    int optionsStatus = 0; // requested options status (request 7)
    int event = 0;         // 6 firmware progress, 10 configuration progress, 11 programmer firmware, 12 error
    int spare1 = 0;
    int spare2 = 0;
    int spare3 = 0;
    int spare4 = 0;
    int configStatus = 0; // requested configuration status (request 10), or the status in an answer
    QString spareText1;
    QString spareText2;
    QString firmwareVersion; // programmer firmware version (event 11)
    QString md5;             // configuration digest (answer to request 10)
    int errorCode = 0;       // event 12
    int errorSubcode = 0;    // event 12 with code 500
    int retries = 0;         // event 12 with code 22
    int progress = 0;        // percent (events 6 and 10)
};

Q_DECLARE_METATYPE(SJsonData)
