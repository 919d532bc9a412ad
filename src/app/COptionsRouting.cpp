/*
 * Routes the unit's option reads and writes through one of two owned dialogs, chosen each time
 * from the unit's mode and whether its description names an antenna or GPS model. Requests come in
 * through openForUser, readForPage, writeFromPage and lastSavedForPage, and the dialogs'
 * completion signals come back to readFinished and saveFinished. m_forPage decides whether a
 * finished read goes to the page or only shows a dialog. m_savedByPage tells a page write apart
 * from one begun in a dialog.
 */
#include "COptionsRouting.h"

#include "COptions.h"
#include "CRemoteStarterOptions.h"
#include "CUnitLink.h"

#include <QGuiApplication>
#include <QScreen>

COptionsRouting::COptionsRouting(CDeviceThread* device, int language, const QString& folder, const CUnitLink* unit,
                                 QObject* parent)
    : QObject(parent)
    , m_bypass(std::make_unique<COptions>(device, language))
    , m_remoteStarter(std::make_unique<CRemoteStarterOptions>(device, language, folder))
    , m_unit(unit)
{
    constexpr Qt::WindowFlags flags = DialogFlags;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // When there is no primary screen, 96 dots per inch is assumed.
    const int dpi = screen ? int(screen->logicalDotsPerInchY()) : 96;
    m_bypass->setWindowFlags(flags);
    m_bypass->setDisplayResolution(dpi);
    m_remoteStarter->setWindowFlags(flags);
    m_remoteStarter->setDisplayResolution(dpi);
    connect(m_bypass.get(), &COptions::emitRequestOptionFinished, this, &COptionsRouting::readFinished);
    connect(m_bypass.get(), &COptions::emitSaveOptionsFinished, this, &COptionsRouting::saveFinished);
    // Closing the bypass dialog resumes the detection poll. The remote-starter dialog turns the
    // poll on and off itself through emitSetMonitoringTimer.
    connect(m_bypass.get(), &COptions::emitClose, this, [this] { emit polling(true); });
    connect(m_remoteStarter.get(), &CRemoteStarterOptions::emitRequestOptionFinished, this, &COptionsRouting::readFinished);
    connect(m_remoteStarter.get(), &CRemoteStarterOptions::emitSaveOptionsFinished, this, &COptionsRouting::saveFinished);
    connect(m_remoteStarter.get(), &CRemoteStarterOptions::emitSetMonitoringTimer, this, &COptionsRouting::polling);
    // A write from the remote-starter dialog itself starts there; one that ends without finishing failed.
    connect(m_remoteStarter.get(), &CRemoteStarterOptions::emitIsSavingOptions, this, [this](int saving) {
        // m_savedByPage keeps a page write from being announced twice, since writeFromPage has
        // already emitted writeStarted.
        if (saving == 1 && !m_savedByPage)
            emit writeStarted(remoteStarterText(m_remoteStarter->currentValues()));
        else if (saving == 0)
            emit writeEnded(false);
    });
}

// Defined here, where COptions and CRemoteStarterOptions are complete types, as unique_ptr's
// deleter needs.
COptionsRouting::~COptionsRouting() = default;

void COptionsRouting::setLanguage(int language)
{
    m_bypass->slotSetLanguage(language);
    m_remoteStarter->slotSetLanguage(language);
}

bool COptionsRouting::antennaOrGps() const
{
    const QString& description = m_unit->identity().description;
    // A case-sensitive substring test: a description containing "GPS" anywhere matches.
    return description.contains(QLatin1String("ANT")) || description.contains(QLatin1String("GPS"));
}

QString COptionsRouting::remoteStarterText(const QByteArray& values) const
{
    // The text follows the layout the dialog reads and writes (type 50, and 64 and up: extended), so that what
    // the page sends back lands where it was read from. Types 64 to 79 once got the 39 function values of an
    // extended block, which, sent back, were written one byte off and emptied its other sections.
    return CRemoteStarterOptions::optionText(values, m_remoteStarter->isExtendedLayout(), m_remoteStarter->extendedCounts());
}

void COptionsRouting::openForUser(bool unitPresent)
{
    // Does nothing, neither signal nor read, without a unit present, while the unit is busy, or
    // outside remote-starter mode.
    if (!unitPresent || m_unit->busy() || !m_unit->remoteStarterMode())
        return;
    const bool antennaOrGps = this->antennaOrGps();
    emit openingRemoteStarter(antennaOrGps);
    // Read for the user: the dialog opens at once and shows that it is reading.
    m_forPage = false;
    emit polling(false);
    if (antennaOrGps) {
        // Antenna or GPS models are read through the bypass dialog with argument 2, while
        // readForPage passes 0 for a bypass unit.
        m_bypass->requestOptions(2);
        m_bypass->show();
        m_bypass->raise();
    } else {
        m_remoteStarter->requestConfig(m_unit->identity().block);
        m_remoteStarter->show();
        m_remoteStarter->raise();
    }
}

void COptionsRouting::readForPage()
{
    if (m_unit->busy())
        return;
    m_forPage = true;
    emit polling(false);
    if (!m_unit->remoteStarterMode())
        m_bypass->requestOptions(0);
    else if (antennaOrGps())
        m_bypass->requestOptions(2);
    else
        m_remoteStarter->requestConfig(m_unit->identity().block);
}

void COptionsRouting::readFinished()
{
    const bool remoteStarter = m_unit->remoteStarterMode();
    const bool antennaOrGps = this->antennaOrGps();
    QString text;
    // Bypass-kind text is built from both 32-bit words. For a bypass unit m_forPage is cleared,
    // yet the text still reaches the page below, because the show-and-return branch applies only
    // to remote starters without an antenna or GPS model.
    if (!remoteStarter || antennaOrGps) {
        const QPair<quint32, quint32> words = m_bypass->getOptions();
        text = COptions::optionText(words.first, words.second, remoteStarter);
        if (!remoteStarter)
            m_forPage = false;
    } else {
        text = remoteStarterText(m_remoteStarter->currentValues());
    }
    // A read the technician started for the remote-starter dialog shows that dialog and stops
    // there. With m_forPage true, the same read goes to the page instead.
    if (!m_forPage && remoteStarter && !antennaOrGps) {
        m_remoteStarter->show();
        m_remoteStarter->raise();
        return;
    }
    emit optionsForPage(text);
}

void COptionsRouting::writeFromPage(const QString& text)
{
    if (m_unit->busy())
        return;
    emit polling(false);
    // Set before the write starts, so that the dialog's saving signal and saveFinished treat the
    // write as the page's.
    m_savedByPage = true;
    emit writeStarted(text);
    const bool remoteStarter = m_unit->remoteStarterMode();
    if (remoteStarter && !antennaOrGps()) {
        m_remoteStarter->setConfigFromText(text);
        return;
    }
    const QPair<quint32, quint32> words = COptions::wordsFromText(text, remoteStarter);
    if (remoteStarter)
        m_bypass->saveAntOptions(words.first, words.second);
    else
        m_bypass->saveOptions(words.first, words.second);
}

void COptionsRouting::saveFinished()
{
    emit writeEnded(true);
    if (!m_savedByPage) {
        // Saved from a dialog: the page hears what the unit holds now.
        m_forPage = true;
        // With m_forPage just set, readFinished sends what the dialog holds after its save to the
        // page, rather than showing the dialog again.
        readFinished();
    }
    m_savedByPage = false;
    emit polling(true);
}

void COptionsRouting::lastSavedForPage()
{
    if (m_unit->busy())
        return;
    // m_forPage is set even for bypass and antenna units, which get no reply here.
    m_forPage = true;
    if (!m_unit->remoteStarterMode() || antennaOrGps())
        return;
    emit optionsForPage(remoteStarterText(m_remoteStarter->lastSavedValues()));
}
