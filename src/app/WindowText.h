#pragma once

#include <QString>

struct SFlashFailure;

// The window's own texts beside the message table: the buttons' names where a language has no image for them,
// and why a control is unavailable. English, French, Russian, Chinese.
enum WindowText {
    TextFlash,
    TextQuit,
    TextOptions,
    TextSwitchMode,
    TipOptionsBypass,
    TipNoProgrammer,
    AskProgrammerUpdate, // %1: the menu entry that brings the programmer back
    TitleUpdaterMode,
    TextYes,
    TextNo,
    // A flash that did not finish. %1 version, %2 unit serial, %3 percent, %4 records taken, %5 records in all,
    // %6 the cause (one of the Cause texts), %7 when it happened.
    TextFlashFailed,
    TextFlashFailedBefore,
    CauseStopped,
    CauseUnplugged,
    CauseReadBack,
    CauseProgrammer,
    CauseOther, // %1: the error code
    TextAcknowledge,
    TipAcknowledge,
    // A programmer on the bus that cannot be opened: the status strip's word, and what to do.
    LabelProgrammerNoAccess,
    LabelProgrammerBusy,
    TextProgrammerNoAccess,
    TextProgrammerBusy,
    TextProgrammerNotOpened, // %1: the USB error
    // Quit refused during a flash; a server address in the settings that is not https (%1 it, %2 the file).
    TitleFlashUnderWay,
    TextFlashUnderWay,
    TitleServerAddress,
    TextDomainRefused,
    // The journal of jobs: it cannot be written (%1 why); jobs that did not end in an earlier run (%1 how many); a
    // unit whose last flash was interrupted (%1 version, %2 serial, %3 when it started); the menu entry.
    TextJournalProblem,
    TextJobsInterrupted,
    TextFlashInterruptedBefore,
    // A unit whose last flash, on another bench of a shared journal, did not finish: %1 version, %2 serial, %3 when
    // it started, %4 the bench, %5 how it ended.
    TextFlashFailedOnBench,
    MenuHistory,
};

// The text in the window's language (1 English, 2 French, 3 Russian, 4 Chinese; English otherwise).
QString windowText(WindowText text, int language);

// The banner's text for a flash that did not finish (`again`: the unit came back since, and the text says when).
QString flashFailureText(const SFlashFailure& failure, bool again, int language);
