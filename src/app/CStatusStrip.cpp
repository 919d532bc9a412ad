#include "CStatusStrip.h"

#include "CFlashControl.h"
#include "CFlashSession.h"
#include "CNoticeBanner.h"
#include "CSession.h"
#include "CUnitLink.h"
#include "CUnitPresence.h"
#include "UsbTypes.h"
#include "WindowText.h"

#include <QLabel>

namespace {

const QString kConnectedColour = QStringLiteral("rgb(57,221,75)");
const QString kDisconnectedColour = QStringLiteral("red");
const QString kBypassColour = QStringLiteral("rgb(128,0,0)");
const QString kRemoteStarterColour = QStringLiteral("rgb(0,0,255)");

} // namespace

CStatusStrip::CStatusStrip(const Labels& labels, CNoticeBanner* programmerBanner, CSession* session, QWidget* window,
                           bool simulated)
    : QObject(window)
    , m_labels(labels)
    , m_banner(programmerBanner)
    , m_session(session)
    , m_window(window)
    , m_simulated(simulated)
{
    CUnitPresence* presence = session->presence();
    connect(presence, &CUnitPresence::programmerFound, this, [this](const QString& firmware, const QString& serial) {
        showProgrammerAccess();
        showMode();
        paint(m_labels.programmer, m_texts.msgDeviceFound());
        if (!firmware.isEmpty())
            m_labels.programmer->setToolTip(QStringLiteral("Tarvex %1, serial %2").arg(firmware, serial));
    });
    connect(presence, &CUnitPresence::programmerLost, this, &CStatusStrip::showProgrammerLost);
    connect(presence, &CUnitPresence::unitConnected, this,
            [this] { paint(m_labels.unit, m_texts.msgUnitConnected(), kConnectedColour); });
    connect(presence, &CUnitPresence::unitLeft, this,
            [this] { paint(m_labels.unit, m_texts.msgUnitDisconnected(), kDisconnectedColour); });
    connect(presence, &CUnitPresence::unitForgotten, this, [this] { showIdentity(false); });
    connect(presence, &CUnitPresence::selfUpdate, this, [this] { paint(m_labels.mode, m_texts.modeTxu()); });

    CUnitLink* unit = session->unit();
    connect(unit, &CUnitLink::identityRead, this, [this] { showIdentity(m_session->unit()->identity().valid); });
    connect(unit, &CUnitLink::modeChanged, this, &CStatusStrip::showMode);
    connect(unit, &CUnitLink::updaterModeChanged, this, &CStatusStrip::showMode);

    CFlashControl* control = session->control();
    connect(control, &CFlashControl::downloading, this,
            [this] { paint(m_labels.selected, QStringLiteral("N/A"), QStringLiteral("black")); });
    connect(control, &CFlashControl::firmwareReady, this,
            [this](const QString& version) { paint(m_labels.selected, version, kConnectedColour); });
    connect(control, &CFlashControl::selectedVersionChanged, this,
            [this](const QString& version) { paint(m_labels.selected, version); });
    connect(control, &CFlashControl::flashEnded, this, [this](bool finished) {
        if (finished)
            paint(m_labels.firmware, m_session->flash()->unit().toVersion);
    });

    paint(m_labels.programmer, m_texts.msgNotAvailable());
    paint(m_labels.unit, m_texts.msgNotAvailable());
}

QString CStatusStrip::title(bool simulated)
{
    return simulated ? QStringLiteral("Ovelia Tarvex Manager — virtual programmer") : QStringLiteral("Ovelia Tarvex Manager");
}

void CStatusStrip::paint(QLabel* label, const QString& text, const QString& colour)
{
    const QString style = colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour);
    if (label->text() != text)
        label->setText(text);
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
}

void CStatusStrip::setLanguage(int language)
{
    m_language = language;
    m_texts.setLanguage(language);
    const CLanguage& l = m_texts;
    m_labels.unitCaption->setText(l.msgUnitLabel());
    m_labels.hardwareCaption->setText(l.msgHardwareLabel());
    m_labels.firmwareCaption->setText(l.msgFirmwareLabel());
    m_labels.selectedCaption->setText(l.msgFirmwareSelectedLabel());
    const CUnitPresence* presence = m_session->presence();
    const bool programmer = m_session->unit()->hasProgrammer();
    showProgrammer();
    if (!presence->unitPresent())
        paint(m_labels.unit, l.msgUnitDisconnected(), programmer ? kDisconnectedColour : QString());
    else
        paint(m_labels.unit, l.msgUnitConnected(), kConnectedColour);
    if (!programmer && !presence->lossReported() && !presence->unitPresent()) {
        paint(m_labels.programmer, l.msgNotAvailable());
        paint(m_labels.unit, l.msgNotAvailable());
    }
    showMode();
    if (!presence->unitIdentified())
        showIdentity(false);
    if (m_session->control()->selectedVersion().isEmpty())
        paint(m_labels.selected, l.msgNotAvailable());
}

void CStatusStrip::showProgrammer()
{
    if (m_session->unit()->hasProgrammer())
        paint(m_labels.programmer, m_texts.msgDeviceFound());
    else if (m_session->presence()->lossReported())
        paint(m_labels.programmer, programmerMissingText());
    showProgrammerAccess();
}

void CStatusStrip::showProgrammerLost()
{
    paint(m_labels.programmer, programmerMissingText());
    if (!m_labels.programmer->toolTip().isEmpty())
        m_labels.programmer->setToolTip(QString());
    paint(m_labels.unit, m_texts.msgUnitDisconnected(), kDisconnectedColour);
    showProgrammerAccess();
}

void CStatusStrip::showMode()
{
    const CUnitLink* unit = m_session->unit();
    // The updater mode stays in sight, in the title, until it is left.
    const QString shown = unit->updaterMode() ? title(m_simulated) + windowText(TitleUpdaterMode, m_language)
                                              : title(m_simulated);
    if (m_window->windowTitle() != shown)
        m_window->setWindowTitle(shown);
    if (!unit->hasProgrammer() && !unit->remoteStarterMode() && !unit->updaterMode()) {
        paint(m_labels.mode, QString());
        return;
    }
    const QString colour = unit->remoteStarterMode() ? kRemoteStarterColour : kBypassColour;
    if (unit->updaterMode())
        paint(m_labels.mode, m_texts.modeTxu(), colour);
    else if (unit->remoteStarterMode())
        paint(m_labels.mode, m_texts.modeRemoteStarter(), colour);
    else
        paint(m_labels.mode, m_texts.modeBypass(), colour);
}

void CStatusStrip::showIdentity(bool known)
{
    const CUnitLink::Identity& id = m_session->unit()->identity();
    paint(m_labels.hardware, known ? QString::number(id.hardwareVersion) : m_texts.msgNotAvailable());
    paint(m_labels.firmware, known ? id.firmwareVersion : m_texts.msgNotAvailable());
    paint(m_labels.description, known ? id.description : m_texts.msgNotAvailable());
}

void CStatusStrip::showProgrammerAccess()
{
    const int error = m_session->presence()->openError();
    switch (error) {
    case 0:
        m_banner->hide();
        return;
    case UsbResult::Access:
        m_banner->showNotice(windowText(TextProgrammerNoAccess, m_language));
        break;
    case UsbResult::Busy:
        m_banner->showNotice(windowText(TextProgrammerBusy, m_language));
        break;
    default:
        m_banner->showNotice(windowText(TextProgrammerNotOpened, m_language).arg(error));
        break;
    }
}

QString CStatusStrip::programmerMissingText() const
{
    switch (m_session->presence()->openError()) {
    case UsbResult::Access:
        return windowText(LabelProgrammerNoAccess, m_language);
    case UsbResult::Busy:
        return windowText(LabelProgrammerBusy, m_language);
    default:
        return m_texts.msgDeviceNotFound();
    }
}
