#include "COptions.h"

#include "CDeviceThread.h"
#include "CEepromEncryption.h"
#include "CLanguage.h"
#include "TarvexResources.h"

#include "ui_OptionsDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtEndian>

#include <initializer_list>

namespace {

using K = CLanguage::Key;

constexpr quint32 OptionsAddress = 0x1F0;
constexpr int BlockBytes = 16;
constexpr int BlockWords = BlockBytes / 4;
const char* const OptionsAddressText = "0x01F0";
constexpr int InitDelayMs = 1000;
// opt1 as the page's option text counts it: this value shows as 32 zeros.
constexpr quint32 TextMask = 0xDEA14949;

enum class Word
{
    Opt1,
    Opt2
};

enum class Sense
{
    Set,       // checked: the bit is 1
    Clear,     // checked: the bit is 0 (the unit's default, all ones, means off)
    ShownOnly, // checked when the bit is 0, never written: another box owns the bit
};

struct Label
{
    K key;
    const char* fixed; // a text that is the same in every language; the key is then unused
};

constexpr Label byKey(K key)
{
    return {key, nullptr};
}

constexpr Label fixedText(const char* text)
{
    return {K::msgNotAvailable, text};
}

struct Option
{
    const char* control;
    Label label;
    Word word;
    int bit;
    Sense sense;
};

// The option catalogue: one control per bit (G1.2 shares G1.1's). Showing and saving are one loop each over it.
// clang-format off
constexpr Option Catalogue[] = {
    {"checkBox_doorLock",             byKey(K::optA1),  Word::Opt1, 15, Sense::Set},
    {"checkBox_trunk",                byKey(K::optA2),  Word::Opt1, 14, Sense::Set},
    {"checkBox_keyBypass",            byKey(K::optA3),  Word::Opt1, 13, Sense::Set},
    {"checkBox_heatSeat",             byKey(K::optA4),  Word::Opt1, 12, Sense::Set},
    {"checkBox_aux1",                 byKey(K::optA5),  Word::Opt1, 11, Sense::Set},
    {"checkBox_aux2",                 byKey(K::optA6),  Word::Opt1, 10, Sense::Set},
    {"checkBox_brake",                byKey(K::optA7),  Word::Opt1,  9, Sense::Set},
    {"checkBox_handBrake",            byKey(K::optA8),  Word::Opt1,  8, Sense::Set},
    {"checkBox_doorTrigger",          byKey(K::optA9),  Word::Opt1,  7, Sense::Set},
    {"checkBox_trunkTrigger",         byKey(K::optA10), Word::Opt1,  3, Sense::Set},
    {"checkBox_hoodTrigger",          byKey(K::optA11), Word::Opt1,  2, Sense::Set},
    {"checkBox_unlockBeforeTrunk",    byKey(K::optA12), Word::Opt2, 18, Sense::Clear},
    {"checkBox_ignitionLock",         byKey(K::optA13), Word::Opt2, 17, Sense::Clear},
    {"checkBox_parkingLight",         fixedText("A14. Parking Light Control"), Word::Opt2, 7, Sense::Clear},
    {"checkBox_unlockDriverDoorOnly", byKey(K::optB1),  Word::Opt1,  5, Sense::Clear},
    {"checkBox_extended_io",          byKey(K::optB2),  Word::Opt1, 27, Sense::Clear},
    {"checkBox_unlockDoublePulses",   byKey(K::optB3),  Word::Opt2, 21, Sense::Clear},
    {"checkBox_oemStatusMonitoring",  byKey(K::optC1),  Word::Opt1,  4, Sense::Clear},
    {"groupBox_standAlone",           byKey(K::optD1),  Word::Opt1,  1, Sense::Clear},
    {"checkBox_lockUnlockLock",       byKey(K::optD1_1), Word::Opt2, 23, Sense::Clear},
    {"checkBox_secondAttempt",        byKey(K::optD1_2), Word::Opt1,  0, Sense::Clear},
    {"checkBox_dieselMode",           byKey(K::optD1_3), Word::Opt1, 31, Sense::Clear},
    {"checkBox_oemStart_3min",        byKey(K::optD1_4), Word::Opt1, 30, Sense::Clear},
    {"checkBox_oemStart_10min",       byKey(K::optD1_5), Word::Opt1, 29, Sense::Clear},
    {"checkBox_oemStart_15min",       byKey(K::optD1_6), Word::Opt1, 28, Sense::Clear},
    {"checkBox_oemStart_20min",       fixedText("D1.7 - 20 minutes"), Word::Opt2, 11, Sense::Clear},
    {"checkBox_oemStart_30min",       fixedText("D1.8 - 30minutes"),  Word::Opt2, 10, Sense::Clear},
    {"checkBox_oemStart_60min",       fixedText("D1.9 - 60 minutes"), Word::Opt2,  9, Sense::Clear},
    {"checkBox_3xLock",               fixedText("D1.10 - Lock-Lock-Lock to start"), Word::Opt2, 12, Sense::Clear},
    {"checkBox_crank20s",             fixedText("D1.11 - Crank 20s"), Word::Opt2,  8, Sense::Clear},
    {"checkBox_unlockLock",           byKey(K::optD2),  Word::Opt1,  6, Sense::Clear},
    {"checkBox_shutdownEngine",       byKey(K::optD3),  Word::Opt1, 26, Sense::Clear},
    {"checkBox_hybrideMode",          byKey(K::optD4),  Word::Opt1, 25, Sense::Clear},
    {"checkBox_lockAfterStart",       byKey(K::optD5),  Word::Opt1, 24, Sense::Clear},
    {"checkBox_pushToStart",          byKey(K::optD6),  Word::Opt2, 22, Sense::Clear},
    {"checkBox_RAP",                  byKey(K::optD7),  Word::Opt2, 16, Sense::Clear},
    {"checkBox_specialFunctionA",     byKey(K::optE1),  Word::Opt1, 23, Sense::Clear},
    {"checkBox_runStatus",            byKey(K::optE2),  Word::Opt2, 20, Sense::Clear},
    {"checkBox_obdInfo",              byKey(K::optE3),  Word::Opt2, 15, Sense::Clear},
    {"checkBox_feature1",             byKey(K::optE4),  Word::Opt2, 14, Sense::Clear},
    {"checkBox_feature2",             byKey(K::optE5),  Word::Opt2, 13, Sense::Clear},
    {"checkBox_protocolKestrane",     byKey(K::optF1),  Word::Opt1, 22, Sense::Clear},
    {"checkBox_protocolF2Datalink",   byKey(K::optF2),  Word::Opt1, 21, Sense::Clear},
    {"checkBox_protocolD2d",          byKey(K::optF3),  Word::Opt1, 20, Sense::Clear},
    {"groupBox_alarm",                byKey(K::optGroupAlarm), Word::Opt1, 19, Sense::Clear},
    {"checkBox_horn",                 byKey(K::optG1_1), Word::Opt1, 18, Sense::Set},
    {"checkBox_siren",                byKey(K::optG1_2), Word::Opt1, 18, Sense::ShownOnly},
    {"checkBox_chirp",                byKey(K::optG2),  Word::Opt1, 17, Sense::Set},
    {"checkBox_silent",               byKey(K::optG3),  Word::Opt1, 16, Sense::Clear},
    {"checkBox_alarmSmart",           byKey(K::optG4),  Word::Opt2, 31, Sense::Clear},
    {"groupBox_rfKits",               byKey(K::optGroupRfKits), Word::Opt2, 30, Sense::Clear},
    {"checkBox_rfKestrane",           byKey(K::optH1),  Word::Opt2, 29, Sense::Clear},
    {"checkBox_rfKestrane2",          byKey(K::optH2),  Word::Opt2, 24, Sense::Clear},
    {"checkBox_crimeStopper",         byKey(K::optH3),  Word::Opt2, 28, Sense::Clear},
    {"checkBox_audioVox",             byKey(K::optH4),  Word::Opt2, 27, Sense::Clear},
    {"checkBox_deiXl202",             byKey(K::optH5),  Word::Opt2, 26, Sense::Clear},
    {"checkBox_firstTechFtd100",      byKey(K::optH6),  Word::Opt2, 25, Sense::Clear},
    {"checkBox_lockDown",             byKey(K::optGroupSettingsProtection), Word::Opt2, 19, Sense::Clear},
};
// clang-format on

// Texts of the form that are no option.
struct Title
{
    const char* control;
    K key;
};

constexpr Title Titles[] = {
    {"label_warning", K::optWarnCompatibility},       {"groupBox_generalOptions", K::optGroupGeneric},
    {"groupBox_oemRemote", K::optGroupOemRemote},     {"groupBox_standAloneParent", K::optGroupRemoteStarter},
    {"groupBox_specialFunction", K::optGroupSpecial}, {"groupBox_protocols", K::optGroupDatalink},
};

// Window title and button images; Chinese has none and keeps what was shown before.
struct WindowTexts
{
    int language;
    const char* title; // UTF-8
    const char* save;
    const char* cancel;
};

constexpr WindowTexts Windows[] = {
    {CLanguage::English, "Unit Options", ":/images/English/Save.png", ":/images/English/Cancel.png"},
    {CLanguage::French, "Options de l'unité", ":/images/French/Save_Fr.png", ":/images/French/Cancel_Fr.png"},
    {CLanguage::Russian, "Опции устройства", ":/images/Russian/Save_Ru.png", ":/images/Russian/Cancel_Ru.png"},
};

bool isChecked(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->isChecked();
    if (const auto* group = qobject_cast<const QGroupBox*>(control))
        return group->isChecked();
    return false;
}

void setChecked(QWidget* control, bool checked)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setChecked(checked);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setChecked(checked);
}

void setLabel(QWidget* control, const QString& text)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
}

void enableAll(std::initializer_list<QWidget*> controls, bool enabled)
{
    for (QWidget* control : controls)
        control->setEnabled(enabled);
}

quint32 swapHalves(quint32 word)
{
    return (word << 16) | (word >> 16);
}

QString bitsText(quint32 first, quint32 second)
{
    QString text;
    text.reserve(64 * 3);
    for (const quint32 word : {first, second}) {
        for (int bit = 31; bit >= 0; --bit)
            text += (word >> bit) & 1u ? QStringLiteral("1, ") : QStringLiteral("0, ");
    }
    return text;
}

// Standard layout: opt1 is word 2 with the bytes of each 16-bit half swapped, opt2 word 3 with its bytes reversed.
quint32 standardOpt1(const uchar* block)
{
    return quint32(qFromLittleEndian<quint16>(block + 8)) << 16 | qFromLittleEndian<quint16>(block + 10);
}

} // namespace

COptions::COptions(CDeviceThread* device, int language, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::OptionsDlg>()), m_block(BlockBytes, '\0')
{
    initTarvexResources();
    ui->setupUi(this);
    qRegisterMetaType<CDataExchange::DataState>();
    ui->progressBar_busy->hide();

    // The exchange polls and waits: on the device thread, driven by queued calls, its signals arriving queued.
    auto* exchange = new CDataExchange;
    if (device)
        device->adopt(exchange);
    else
        exchange->setParent(this);
    m_exchange = exchange;
    connect(exchange, &CDataExchange::emitUsbState, this, &COptions::slotUsbState);
    connect(exchange, &CDataExchange::emitUnitData, this, &COptions::slotUnitData);

    connect(ui->pushButton_save, &QPushButton::clicked, this, &COptions::slotSaveOptions);
    connect(ui->pushButton_cancel, &QPushButton::clicked, this, &COptions::slotClose);
    connectRules();

    // Chinese keeps the title and images it finds, so there must be some to keep.
    showButtonImage(ui->pushButton_save, QString::fromUtf8(Windows[0].save));
    showButtonImage(ui->pushButton_cancel, QString::fromUtf8(Windows[0].cancel));
    applyStyle();
    slotSetLanguage(language);

    setModal(true);
    QTimer::singleShot(InitDelayMs, this, &COptions::slotInit);
}

COptions::~COptions()
{
    // On the device thread it goes there, once the job under way has let go of it.
    if (m_exchange && m_exchange->parent() != this)
        m_exchange->deleteLater();
}

void COptions::setDisplayResolution(int dpi)
{
    m_dpi = dpi;
    applyStyle();
}

void COptions::requestOptions(int mode)
{
    m_mode = mode;
    m_received.clear();
    m_chunks = 0;
    ui->pushButton_save->setEnabled(true);
    startJob(Job::Reading);
}

QPair<quint32, quint32> COptions::getOptions() const
{
    return {m_opt1, m_opt2};
}

bool COptions::hasRead() const
{
    return m_cipher != nullptr;
}

void COptions::saveOptions(uint opt1, uint opt2)
{
    if (!m_cipher)
        return;
    m_opt1 = opt1;
    m_opt2 = opt2;
    auto* b = reinterpret_cast<uchar*>(m_block.data());
    qToLittleEndian<quint16>(quint16(opt1 >> 16), b + 8);
    qToLittleEndian<quint16>(quint16(opt1), b + 10);
    qToLittleEndian<quint32>(opt2, b + 12);
    startJob(Job::Writing);
}

void COptions::saveAntOptions(uint opt1, uint opt2)
{
    if (!m_cipher)
        return;
    m_opt1 = opt1;
    m_opt2 = opt2;
    // Least significant byte first, as a mode-2 read takes them: words read and saved again leave the block
    // as it was.
    auto* b = reinterpret_cast<uchar*>(m_block.data());
    qToLittleEndian<quint32>(opt1, b);
    qToLittleEndian<quint32>(opt2, b + 4);
    startJob(Job::Writing);
}

QString COptions::optionText(quint32 opt1, quint32 opt2, bool antOrGps)
{
    if (antOrGps)
        return bitsText(~opt1, ~opt2);
    return bitsText(swapHalves(opt1 ^ TextMask), ~opt2);
}

QPair<quint32, quint32> COptions::wordsFromText(const QString& text, bool antOrGps)
{
    quint32 words[2] = {0, 0};
    int used = 0;
    for (const QChar c : text) {
        if (used == 64)
            break;
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            continue;
        if (c == QLatin1Char('1'))
            words[used / 32] |= 1u << (31 - used % 32);
        ++used;
    }
    if (antOrGps)
        return {~words[0], ~words[1]};
    return {swapHalves(words[0]) ^ TextMask, ~words[1]};
}

void COptions::slotSetLanguage(int language)
{
    if (language < CLanguage::English || language > CLanguage::Chinese)
        return;
    m_language = language;
    CLanguage texts;
    texts.setLanguage(language);
    for (const Option& option : Catalogue) {
        if (auto* control = findChild<QWidget*>(QLatin1String(option.control)))
            setLabel(control,
                     option.label.fixed ? QString::fromUtf8(option.label.fixed) : texts.text(option.label.key));
    }
    for (const Title& title : Titles) {
        if (auto* control = findChild<QWidget*>(QLatin1String(title.control)))
            setLabel(control, texts.text(title.key));
    }
    applyDieselLabels();
    applyStyle();
    for (const WindowTexts& window : Windows) {
        if (window.language != language)
            continue;
        setWindowTitle(QString::fromUtf8(window.title));
        showButtonImage(ui->pushButton_save, QString::fromUtf8(window.save));
        showButtonImage(ui->pushButton_cancel, QString::fromUtf8(window.cancel));
    }
}

void COptions::closeEvent(QCloseEvent* event)
{
    emit emitClose();
    ui->pushButton_save->setEnabled(true);
    QDialog::closeEvent(event);
}

void COptions::slotUnitOptionsValue(uint opt1, uint opt2)
{
    m_opt1 = opt1;
    m_opt2 = opt2;
    for (const Option& option : Catalogue) {
        auto* control = findChild<QWidget*>(QLatin1String(option.control));
        if (!control)
            continue;
        const bool bit = ((option.word == Word::Opt1 ? opt1 : opt2) >> option.bit) & 1u;
        setChecked(control, option.sense == Sense::Set ? bit : !bit);
    }
    applyAlarmRule();
    applyStandAloneRule();
    applyDieselLabels();
    applyRfKitRule();
    applyProtection();
}

void COptions::slotSaveOptions()
{
    if (!m_cipher || m_job == Job::Reading || m_job == Job::Writing)
        return;
    // Every box writes its bit either way, so the words hold exactly what the form shows. Bits without a box
    // (opt2 bits 0 to 6) stay 1.
    quint32 words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    for (const Option& option : Catalogue) {
        if (option.sense == Sense::ShownOnly)
            continue;
        const auto* control = findChild<QWidget*>(QLatin1String(option.control));
        if (!control)
            continue;
        quint32& word = words[option.word == Word::Opt1 ? 0 : 1];
        const bool bit = isChecked(control) == (option.sense == Sense::Set);
        word = bit ? word | (1u << option.bit) : word & ~(1u << option.bit);
    }
    // Back where the words were read from: an ANT/GPS unit (mode 2) keeps them in bytes 0-7.
    if (m_mode == 2)
        saveAntOptions(words[0], words[1]);
    else
        saveOptions(words[0], words[1]);
    ui->pushButton_save->setEnabled(false);
}

void COptions::slotSendingCompleted()
{
    if (m_exchange)
        disconnect(m_exchange, &CDataExchange::emitSendingCompleted, this, &COptions::slotSendingCompleted);
    setJob(Job::Written);
    close(); // emits emitClose and enables Save
    emit emitSaveOptionsFinished();
}

void COptions::slotUsbState(CDataExchange::DataState state)
{
    // The exchange declares a completed write over with this state, a while after the unit confirmed it; the
    // dialog has closed already. What was asked for meanwhile goes out now.
    if (m_job == Job::Written && state == CDataExchange::UsbError) {
        setJob(Job::None);
        startPending();
        return;
    }
    m_pending.clear();
    setJob(Job::None);
    emit emitClose();
}

void COptions::slotClose()
{
    close(); // emits emitClose and enables Save
}

void COptions::slotUnitData(const QString& text, int continueReceive)
{
    m_received += text;
    ++m_chunks;
    if (continueReceive != 0)
        return;
    auto cipher = std::make_unique<CEepromEncryption>(m_chunks, m_received);
    cipher->decryptWords(BlockWords);
    QByteArray block;
    if (!cipher->getBytes(block, BlockBytes))
        return;
    m_cipher = std::move(cipher);
    m_block = block;
    setJob(Job::None);

    const auto* b = reinterpret_cast<const uchar*>(m_block.constData());
    if (m_mode == 2)
        slotUnitOptionsValue(qFromLittleEndian<quint32>(b), qFromLittleEndian<quint32>(b + 4));
    else
        slotUnitOptionsValue(standardOpt1(b), qFromLittleEndian<quint32>(b + 12));
    emit emitRequestOptionFinished();
    startPending();
}

void COptions::slotInit()
{
    // A read that came first shows the unit's settings; the starting state must not cover them.
    if (m_cipher)
        return;
    ui->groupBox_alarm->setChecked(false);
    ui->checkBox_silent->setEnabled(false);
}

// ---- rules between options; each runs on the user's click, and what it changes starts no other rule ----

void COptions::slotVerifyCheckAll()
{
    // A1 to A11 stand alone.
}

void COptions::slotOemRemoteStatus()
{
    // C1 stands alone when clicked; D1 and the alarm set it.
}

void COptions::slotVerifyOemStart()
{
    if (ui->groupBox_standAlone->isChecked()) {
        ui->checkBox_oemStatusMonitoring->setChecked(true);
        if (!ui->checkBox_lockUnlockLock->isChecked())
            ui->checkBox_3xLock->setChecked(true);
    } else {
        ui->checkBox_oemStatusMonitoring->setChecked(false);
    }
    applyStandAloneRule();
}

void COptions::slotVerify3min()
{
    oneRunTime(ui->checkBox_oemStart_3min);
}

void COptions::slotVerify10min()
{
    oneRunTime(ui->checkBox_oemStart_10min);
}

void COptions::slotVerify15min()
{
    oneRunTime(ui->checkBox_oemStart_15min);
}

void COptions::slotVerify20min()
{
    oneRunTime(ui->checkBox_oemStart_20min);
}

void COptions::slotVerify30min()
{
    oneRunTime(ui->checkBox_oemStart_30min);
}

void COptions::slotVerify60min()
{
    oneRunTime(ui->checkBox_oemStart_60min);
}

void COptions::slotVerifyDieselMode()
{
    applyDieselLabels();
}

void COptions::slot3xLock()
{
    checkWhichLock(1);
}

void COptions::slotLockUnlockLock()
{
    checkWhichLock(2);
}

void COptions::slotProtocolKestrane()
{
    oneProtocol(ui->checkBox_protocolKestrane);
}

void COptions::slotProtocolF2()
{
    oneProtocol(ui->checkBox_protocolF2Datalink);
}

void COptions::slotProtocolD2d()
{
    oneProtocol(ui->checkBox_protocolD2d);
}

void COptions::slotAlarmActive()
{
    applyAlarmRule();
}

void COptions::slotHorn()
{
    ui->checkBox_horn->setChecked(true);
    ui->checkBox_siren->setChecked(false);
}

void COptions::slotSiren()
{
    ui->checkBox_horn->setChecked(false);
    ui->checkBox_siren->setChecked(true);
}

void COptions::slotChirp()
{
    const bool chirp = ui->checkBox_chirp->isChecked();
    ui->checkBox_silent->setEnabled(chirp);
    if (!chirp)
        ui->checkBox_silent->setChecked(false);
}

void COptions::slotRfKits()
{
    applyRfKitRule();
}

void COptions::slotRfKestrane()
{
    chooseKit(ui->checkBox_rfKestrane, ui->checkBox_protocolKestrane);
}

void COptions::slotRfKestrane2()
{
    chooseKit(ui->checkBox_rfKestrane2, ui->checkBox_protocolF2Datalink);
}

void COptions::slotRfCrimeStopper()
{
    chooseKit(ui->checkBox_crimeStopper, ui->checkBox_protocolF2Datalink);
}

void COptions::slotRfAudioVox()
{
    chooseKit(ui->checkBox_audioVox, ui->checkBox_protocolD2d);
}

void COptions::slotRfDei()
{
    chooseKit(ui->checkBox_deiXl202, ui->checkBox_protocolD2d);
}

void COptions::slotRfFirstTech()
{
    chooseKit(ui->checkBox_firstTechFtd100, ui->checkBox_protocolF2Datalink);
}

void COptions::slotGpsIo()
{
    if (ui->checkBox_specialFunctionA->isChecked()) {
        // The GPS takes over the lines these options use.
        for (QWidget* control :
             std::initializer_list<QWidget*>{ui->checkBox_extended_io, ui->groupBox_standAlone, ui->groupBox_alarm}) {
            setChecked(control, false);
            control->setEnabled(false);
        }
        ui->groupBox_rfKits->setChecked(false);
        applyRfKitRule();
        ui->groupBox_rfKits->setEnabled(false);
    } else {
        enableAll({ui->groupBox_standAlone, ui->checkBox_extended_io, ui->groupBox_alarm, ui->groupBox_rfKits}, true);
    }
}

void COptions::slotLockdownSettings()
{
    applyProtection();
}

void COptions::checkWhichLock(int i)
{
    ui->checkBox_3xLock->setChecked(i == 1);
    ui->checkBox_lockUnlockLock->setChecked(i == 2);
}

void COptions::connectRules()
{
    for (QCheckBox* box : {ui->checkBox_doorLock, ui->checkBox_trunk, ui->checkBox_keyBypass, ui->checkBox_heatSeat,
                           ui->checkBox_aux1, ui->checkBox_aux2, ui->checkBox_brake, ui->checkBox_handBrake,
                           ui->checkBox_doorTrigger, ui->checkBox_trunkTrigger, ui->checkBox_hoodTrigger})
        connect(box, &QCheckBox::clicked, this, &COptions::slotVerifyCheckAll);

    struct Rule
    {
        QCheckBox* box;
        void (COptions::*slot)();
    };
    const Rule rules[] = {
        {ui->checkBox_oemStatusMonitoring, &COptions::slotOemRemoteStatus},
        {ui->checkBox_oemStart_3min, &COptions::slotVerify3min},
        {ui->checkBox_oemStart_10min, &COptions::slotVerify10min},
        {ui->checkBox_oemStart_15min, &COptions::slotVerify15min},
        {ui->checkBox_oemStart_20min, &COptions::slotVerify20min},
        {ui->checkBox_oemStart_30min, &COptions::slotVerify30min},
        {ui->checkBox_oemStart_60min, &COptions::slotVerify60min},
        {ui->checkBox_dieselMode, &COptions::slotVerifyDieselMode},
        {ui->checkBox_3xLock, &COptions::slot3xLock},
        {ui->checkBox_lockUnlockLock, &COptions::slotLockUnlockLock},
        {ui->checkBox_protocolKestrane, &COptions::slotProtocolKestrane},
        {ui->checkBox_protocolF2Datalink, &COptions::slotProtocolF2},
        {ui->checkBox_protocolD2d, &COptions::slotProtocolD2d},
        {ui->checkBox_horn, &COptions::slotHorn},
        {ui->checkBox_siren, &COptions::slotSiren},
        {ui->checkBox_chirp, &COptions::slotChirp},
        {ui->checkBox_rfKestrane, &COptions::slotRfKestrane},
        {ui->checkBox_rfKestrane2, &COptions::slotRfKestrane2},
        {ui->checkBox_crimeStopper, &COptions::slotRfCrimeStopper},
        {ui->checkBox_audioVox, &COptions::slotRfAudioVox},
        {ui->checkBox_deiXl202, &COptions::slotRfDei},
        {ui->checkBox_firstTechFtd100, &COptions::slotRfFirstTech},
        {ui->checkBox_specialFunctionA, &COptions::slotGpsIo},
        {ui->checkBox_lockDown, &COptions::slotLockdownSettings},
    };
    for (const Rule& rule : rules)
        connect(rule.box, &QCheckBox::clicked, this, rule.slot);

    connect(ui->groupBox_standAlone, &QGroupBox::clicked, this, &COptions::slotVerifyOemStart);
    connect(ui->groupBox_alarm, &QGroupBox::clicked, this, &COptions::slotAlarmActive);
    connect(ui->groupBox_rfKits, &QGroupBox::clicked, this, &COptions::slotRfKits);
}

void COptions::applyStyle()
{
    const int points = m_dpi <= 96 ? 10 : 8;
    setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; font-size: %1pt; color: blue; }"
                                 "QCheckBox { font-weight: normal; font-size: %1pt; color: black; }"
                                 "QLabel { font-size: %1pt; }"
                                 "QCheckBox#checkBox_lockDown { font-weight: bold; color: red; }"
                                 // What cannot be changed now looks so, whatever colour it has otherwise.
                                 "QGroupBox:disabled, QCheckBox:disabled, QCheckBox#checkBox_lockDown:disabled { color: gray; }")
                      .arg(points));
    // Until the form has been polished once, a later style sheet does not reach the controls.
    ensurePolished();
}

void COptions::applyDieselLabels()
{
    CLanguage texts;
    texts.setLanguage(m_language);
    const bool diesel = ui->checkBox_dieselMode->isChecked();
    ui->checkBox_oemStart_3min->setText(diesel ? texts.optD1_4Long() : texts.optD1_4());
    ui->checkBox_oemStart_10min->setText(diesel ? texts.optD1_5Long() : texts.optD1_5());
    ui->checkBox_oemStart_15min->setText(diesel ? texts.optD1_6Long() : texts.optD1_6());
}

void COptions::applyAlarmRule()
{
    ui->checkBox_silent->setEnabled(false);
    if (ui->groupBox_alarm->isChecked()) {
        if (ui->checkBox_chirp->isChecked())
            ui->checkBox_silent->setEnabled(true);
        ui->checkBox_oemStatusMonitoring->setChecked(true);
    }
}

void COptions::applyStandAloneRule()
{
    const bool standAlone = ui->groupBox_standAlone->isChecked();
    if (standAlone && !ui->checkBox_oemStart_3min->isChecked() && !ui->checkBox_oemStart_10min->isChecked())
        ui->checkBox_oemStart_15min->setChecked(true);
    enableAll({ui->checkBox_oemStart_3min, ui->checkBox_oemStart_10min, ui->checkBox_oemStart_15min,
               ui->checkBox_secondAttempt, ui->checkBox_dieselMode},
              standAlone);
}

void COptions::applyRfKitRule()
{
    // With a kit the protocol follows the kit, so the user cannot pick one of his own.
    const bool kits = ui->groupBox_rfKits->isChecked();
    if (kits && !ui->checkBox_rfKestrane->isChecked() && !ui->checkBox_rfKestrane2->isChecked() &&
        !ui->checkBox_crimeStopper->isChecked() && !ui->checkBox_audioVox->isChecked() &&
        !ui->checkBox_deiXl202->isChecked() && !ui->checkBox_firstTechFtd100->isChecked())
        ui->checkBox_rfKestrane->setChecked(true);
    enableAll({ui->checkBox_protocolKestrane, ui->checkBox_protocolF2Datalink, ui->checkBox_protocolD2d}, !kits);
}

void COptions::applyProtection()
{
    const bool locked = ui->checkBox_lockDown->isChecked();
    enableAll({ui->checkBox_doorLock,
               ui->checkBox_trunk,
               ui->checkBox_keyBypass,
               ui->checkBox_heatSeat,
               ui->checkBox_aux1,
               ui->checkBox_aux2,
               ui->checkBox_brake,
               ui->checkBox_handBrake,
               ui->checkBox_doorTrigger,
               ui->checkBox_trunkTrigger,
               ui->checkBox_hoodTrigger,
               ui->checkBox_unlockDriverDoorOnly,
               ui->checkBox_extended_io,
               ui->checkBox_unlockDoublePulses,
               ui->checkBox_oemStatusMonitoring,
               ui->groupBox_standAlone,
               ui->checkBox_unlockLock,
               ui->checkBox_shutdownEngine,
               ui->checkBox_hybrideMode,
               ui->checkBox_lockAfterStart,
               ui->checkBox_pushToStart,
               ui->checkBox_specialFunctionA,
               ui->checkBox_runStatus,
               ui->checkBox_protocolKestrane,
               ui->checkBox_protocolF2Datalink,
               ui->checkBox_protocolD2d,
               ui->groupBox_alarm,
               ui->groupBox_rfKits},
              !locked);
}

void COptions::oneRunTime(QCheckBox* chosen)
{
    for (QCheckBox* box : {ui->checkBox_oemStart_3min, ui->checkBox_oemStart_10min, ui->checkBox_oemStart_15min,
                           ui->checkBox_oemStart_20min, ui->checkBox_oemStart_30min, ui->checkBox_oemStart_60min})
        box->setChecked(box == chosen);
}

void COptions::oneProtocol(QCheckBox* clicked)
{
    QCheckBox* const protocols[] = {ui->checkBox_protocolKestrane, ui->checkBox_protocolF2Datalink,
                                    ui->checkBox_protocolD2d};
    if (clicked->isChecked()) {
        for (QCheckBox* protocol : protocols) {
            if (protocol != clicked)
                protocol->setChecked(false);
        }
        return;
    }
    for (const QCheckBox* protocol : protocols) {
        if (protocol->isChecked())
            return;
    }
    // A kit needs a protocol.
    ui->groupBox_rfKits->setChecked(false);
}

void COptions::chooseKit(QCheckBox* kit, QCheckBox* protocol)
{
    for (QCheckBox* box : {ui->checkBox_protocolKestrane, ui->checkBox_protocolF2Datalink, ui->checkBox_protocolD2d})
        box->setChecked(box == protocol);
    for (QCheckBox* box : {ui->checkBox_rfKestrane, ui->checkBox_rfKestrane2, ui->checkBox_crimeStopper,
                           ui->checkBox_audioVox, ui->checkBox_deiXl202, ui->checkBox_firstTechFtd100})
        box->setChecked(box == kit);
}

void COptions::startJob(Job job)
{
    // The exchange takes one job at a time, and a write stays its job until it declares the write over. A write
    // that waits sends the block as it was asked for.
    const PendingJob pending{job, m_block};
    if (m_job != Job::None) {
        m_pending.append(pending);
        setJob(m_job);
        return;
    }
    runJob(pending);
}

void COptions::startPending()
{
    if (!m_pending.isEmpty())
        runJob(m_pending.takeFirst());
}

void COptions::runJob(const PendingJob& pending)
{
    if (!m_exchange)
        return;
    if (pending.job == Job::Reading) {
        setJob(Job::Reading);
        QMetaObject::invokeMethod(
            m_exchange,
            [exchange = m_exchange.data()] {
                exchange->sendUnitCommand(CDataExchange::ReadBytes, OptionsAddress, BlockBytes);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!m_cipher->setWords(pending.block))
        return;
    connect(m_exchange, &CDataExchange::emitSendingCompleted, this, &COptions::slotSendingCompleted,
            Qt::UniqueConnection);
    QString text = m_cipher->encryptWords(BlockWords);
    text.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
    setJob(Job::Writing);
    QMetaObject::invokeMethod(
        m_exchange,
        [exchange = m_exchange.data(), text] {
            exchange->slotRequestRewriteEeprom(text, QLatin1String(OptionsAddressText));
        },
        Qt::QueuedConnection);
}

void COptions::setJob(Job job)
{
    m_job = job;
    // The window stays live meanwhile; the bar tells the user why nothing has changed yet.
    ui->progressBar_busy->setVisible(job == Job::Reading || job == Job::Writing || !m_pending.isEmpty());
}
