/*
 * Edits a remote starter's 39 function values as rows of check boxes, one bit per box and in four
 * languages, and moves the unit's 256-byte configuration block to and from that form. A read runs
 * requestConfig, then startRead, then a queued command to the CDataExchange. slotUnitData gathers
 * the text chunks, deciphers them with CEepromEncryption and, for a standard unit, decodes the
 * block through COptionsGateway into the boxes (showBlock, showValues, applyModelRule). A save
 * runs slotSaveOptions, writeConfig, writeStandard or writeExtended and sendWrite, and ends in
 * slotSendingCompleted and slotUsbState. m_busy allows one transfer at a time, a write needs the
 * cipher and block of an earlier read, and the last block the unit confirmed is kept enciphered in
 * a file in the working folder.
 */
#include "CRemoteStarterOptions.h"

#include "CChoiceStyle.h"
#include "CDeviceThread.h"
#include "CEepromEncryption.h"
#include "COptionsGateway.h"
#include "CTextCipher.h"
#include "PrivateFile.h"
#include "TarvexResources.h"

#include "ui_RemoteStarterOptionsDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStringList>
#include <QTimer>

#include <utility>

namespace {

// With QtInfoMsg as its threshold, the category shows info and warning messages by default, while
// its debug messages stay off unless logging rules turn them on.
Q_LOGGING_CATEGORY(lcRemoteStarterOptions, "tarvex.options.remotestarter", QtInfoMsg)

// The program's languages: 1 English, 2 French, 3 Russian, 4 Chinese.
constexpr int English = 1;
// Bounds both Text::in and slotSetLanguage: a language number outside 1 to 4 selects English in
// Text::in and is ignored by slotSetLanguage.
constexpr int Languages = 4;

// A bare file name, joined to the working folder by lastSavedPath; with no working folder there is
// no last-saved file at all.
const QLatin1String LastSavedFileName("configStarter");
// checkLastSaved and blockFromLastSaved look for this text anywhere in a line, so a file counts as
// holding a saved block only if some line contains it.
const QLatin1String LastSavedMarker("[RemoteConfig]:");

// The choice bit of choice 1 to 6.
constexpr quint8 choiceBit(int choice)
{
    // Shifting 0x40 right by the choice number gives choice 1 the bit 0x20 and choice 6 the bit
    // 0x01, so the leftmost box of a row is the most significant of the six bits; callers keep the
    // choice between 1 and MaxChoices.
    return quint8(0x40 >> choice);
}

// Short local copies of the gateway's choice bits, so that the tables below read as C1 … C6.
constexpr quint8 C1 = COptionsGateway::C1, C2 = COptionsGateway::C2, C3 = COptionsGateway::C3,
                 C4 = COptionsGateway::C4, C5 = COptionsGateway::C5, C6 = COptionsGateway::C6;
// Checked while compiling, so choiceBit and the gateway's constants cannot drift apart: choice 1
// must be 0x20 and choice 6 must be 0x01.
static_assert(choiceBit(1) == C1 && choiceBit(6) == C6, "choice k is bit 0x40 >> k");
// The dialog and the gateway must agree on both sizes, because sized() pads the form's values and
// the read block to the dialog's constants before handing them to the gateway.
static_assert(COptionsGateway::FunctionCount == CRemoteStarterOptions::FunctionCount, "one value per function");
static_assert(COptionsGateway::BlockSize == CRemoteStarterOptions::BlockSize, "one block");

// The boxes that stand for an extra bit of their function: each is checked on its own, beside the row's one
// choice (the other boxes of the row), unless Exclusions says otherwise.
quint8 extraBits(int function)
{
    // Returns a mask of the choices that toggle on their own. For function 11 this is C3 to C6, so
    // only choices 1 and 2 form the row's single choice. For function 24 it is C2 and C3, so
    // choices 1 and 4 form the single choice. Zero means that every box of the row is part of one
    // choice.
    switch (function) {
    case 6:
    case 9:
        return C4 | C5 | C6;
    case 7:
    case 15:
        return C4;
    case 11:
        return C3 | C4 | C5 | C6;
    case 22:
    case 38:
        return C3;
    case 24:
        return C2 | C3;
    case 33:
    case 34:
        return C3 | C4;
    default:
        return 0;
    }
}

// What a checked box takes away beside the other choices of its row: pairs the unit reads as one or the other.
struct Exclusion
{
    // Function number, from 1 to FunctionCount.
    int function;
    // The choice, from 1 to 6, whose box being checked triggers the rule.
    int choice;
    // Choice bits of the same row that are unchecked when the box becomes checked.
    quint8 clears;
};
// pickChoice applies an entry only when its box ends up checked; unchecking clears nothing. For
// example, checking function 6's choice 1 ("No") clears choices 4 to 6, and checking choice 6
// clears choices 1 and 3.
const Exclusion Exclusions[] = {
    // Function 6: "No" is none of the follow-ups; "Disarm before shutdown" is read in place of "Lock after".
    {6, 1, C4 | C5 | C6}, {6, 3, C6}, {6, 4, C1}, {6, 5, C1}, {6, 6, C1 | C3},
    // Function 9: the arming delay is one byte, so one delay at most.
    {9, 4, C5 | C6}, {9, 5, C4 | C6}, {9, 6, C4 | C5},
    // Function 24: the applications 1 and 2 go together, "Disable" and the third stand alone.
    {24, 1, C2 | C3}, {24, 4, C2 | C3}, {24, 2, C1 | C4}, {24, 3, C1 | C4},
};

// Functions without a value in the form: 1 and 5 have no row, 23 is the Master Reset command.
bool hasValue(int function)
{
    // Functions 1, 5 and 23 are skipped by showValues and formValues, so their bytes in formValues
    // stay 0. applyChoiceLook gives their boxes the check-box look.
    return function != 1 && function != 5 && function != 23;
}

// One text in every language, in the order of the language numbers.
struct Text
{
    const char* english;
    const char* french;
    const char* russian;
    const char* chinese;

    // Returns the text for a language number from 1 to 4, and the English text for any other
    // number.
    QString in(int language) const
    {
        // The order of this array must match the order of the fields and the language numbers.
        const char* const texts[Languages] = {english, french, russian, chinese};
        // fromUtf8 needs a real pointer, so callers such as applyTexts first check that the entry
        // exists (its english field is not null).
        return QString::fromUtf8(language >= 1 && language <= Languages ? texts[language - 1] : english);
    }
};

// One row of the catalogue. Choices left out of an initializer are value-initialised to null
// pointers, and applyTexts leaves those boxes' texts alone.
struct FunctionTexts
{
    // Which function row the texts belong to; functions with no entry, such as 1 and 5, keep the
    // label text from the form.
    int function;
    Text title;
    // Indexed by choice − 1, the same order as the boxes and as choiceBit.
    Text choices[CRemoteStarterOptions::MaxChoices];
};

// Titles and choices of every row, in the four languages. Choices the unit documentation does not name are
// called by their mode number, as the installer's guide counts them (mode 1 is the default).
// clang-format off
const FunctionTexts Catalogue[] = {
    {2, {"2. Programmable Output (+) Ign/Acc/Start/Parking-Light", "2. Sortie programmable (+) Ign/Acc/Démarreur/Feux de position", "2. Программируемый выход (+) Заж/Акс/Стартер/Габариты", "2. 可编程输出 (+) 点火/附件/启动/示宽灯"},
     {{"2nd Ignition", "2e ignition", "2-е зажигание", "第二点火"},
      {"2nd Accessory", "2e accessoire", "2-е аксессуары", "第二附件"},
      {"2nd Starter", "2e démarreur", "2-й стартер", "第二启动"},
      {"Pink=Ignition,\nOrange=2nd Ignition,\nWhite=Starter,\nYellow=2nd Starter,\nBrown=Parking-Light(+)", "Rose=Ignition,\nOrange=2e ignition,\nBlanc=Démarreur,\nJaune=2e démarreur,\nBrun=Feux de position(+)", "Розовый=Зажигание,\nОранжевый=2-е зажигание,\nБелый=Стартер,\nЖёлтый=2-й стартер,\nКоричневый=Габариты(+)", "粉色=点火,\n橙色=第二点火,\n白色=启动,\n黄色=第二启动,\n棕色=示宽灯(+)"},
      {"Pink=Ignition,\nOrange=Accessory,\nWhite=2nd Ignition,\nYellow=Starter,\nBrown=2nd Accessory,\nAux.1=Parking-Light(-)", "Rose=Ignition,\nOrange=Accessoire,\nBlanc=2e ignition,\nJaune=Démarreur,\nBrun=2e accessoire,\nAux.1=Feux de position(-)", "Розовый=Зажигание,\nОранжевый=Аксессуары,\nБелый=2-е зажигание,\nЖёлтый=Стартер,\nКоричневый=2-е аксессуары,\nAux.1=Габариты(-)", "粉色=点火,\n橙色=附件,\n白色=第二点火,\n黄色=启动,\n棕色=第二附件,\nAux.1=示宽灯(-)"},
      {"Pink=Ignition,\nOrange=Accessory,\nWhite=Starter,\nYellow=2nd Starter,\nBrown=2nd Ignition,\nAux.1=Parking-Light(-)", "Rose=Ignition,\nOrange=Accessoire,\nBlanc=Démarreur,\nJaune=2e démarreur,\nBrun=2e ignition,\nAux.1=Feux de position(-)", "Розовый=Зажигание,\nОранжевый=Аксессуары,\nБелый=Стартер,\nЖёлтый=2-й стартер,\nКоричневый=2-е зажигание,\nAux.1=Габариты(-)", "粉色=点火,\n橙色=附件,\n白色=启动,\n黄色=第二启动,\n棕色=第二点火,\nAux.1=示宽灯(-)"}}},
    {3, {"3. Tachless Sensivity", "3. Sensibilité sans tachymètre", "3. Чувствительность без тахометра", "3. 无转速信号灵敏度"},
     {{"++++++", "++++++", "++++++", "++++++"},
      {"+++++", "+++++", "+++++", "+++++"},
      {"++++ (default)", "++++ (par défaut)", "++++ (по умолчанию)", "++++ (默认)"},
      {"+++", "+++", "+++", "+++"},
      {"++", "++", "++", "++"},
      {"+", "+", "+", "+"}}},
    {4, {"4. Remote Car Starter Runtime", "4. Durée de fonctionnement du démarreur", "4. Время работы автозапуска", "4. 远程启动运行时间"},
     {{"Gas: 15 minutes\nDiesel: 30 minutes", "Essence : 15 minutes\nDiesel : 30 minutes", "Бензин: 15 минут\nДизель: 30 минут", "汽油: 15 分钟\n柴油: 30 分钟"},
      {"Gas:  7 minutes\nDiesel: 14 minutes", "Essence :  7 minutes\nDiesel : 14 minutes", "Бензин:  7 минут\nДизель: 14 минут", "汽油:  7 分钟\n柴油: 14 分钟"},
      {"Gas:  3 minutes\nDiesel:  6 minutes", "Essence :  3 minutes\nDiesel :  6 minutes", "Бензин:  3 минуты\nДизель:  6 минут", "汽油:  3 分钟\n柴油:  6 分钟"}}},
    {6, {"6. Door Lock Before and After Remote-Start", "6. Verrouillage avant et après le démarrage à distance", "6. Запирание дверей до и после автозапуска", "6. 远程启动前后的门锁"},
     {{"No", "Non", "Нет", "否"},
      {"Unlock before,\nLock after", "Déverrouiller avant,\nverrouiller après", "Отпереть до,\nзапереть после", "启动前解锁,\n启动后上锁"},
      {"Lock after Remote-Start", "Verrouiller après le\ndémarrage à distance", "Запереть после\nавтозапуска", "远程启动后上锁"},
      {"Unlock and relock\nafter shutdown", "Déverrouiller et reverrouiller\naprès l'arrêt", "Отпереть и снова запереть\nпосле выключения", "熄火后解锁\n并重新上锁"},
      {"Relock 10s\nafter shutdown", "Reverrouiller 10 s\naprès l'arrêt", "Снова запереть через 10 с\nпосле выключения", "熄火 10 秒后\n重新上锁"},
      {"Disarm \nbefore shutdown", "Désarmer\navant l'arrêt", "Снять с охраны\nдо выключения", "熄火前\n解除警戒"}}},
    {7, {"7. Safety Locks", "7. Verrouillages de sécurité", "7. Защитное запирание", "7. 安全锁"},
     {{"No", "Non", "Нет", "否"},
      {"Lock after foot-brake &\nUnlock after key is \nturned off", "Verrouiller après le frein &\ndéverrouiller quand la clé\nest coupée", "Запереть после нажатия\nтормоза и отпереть после\nвыключения зажигания", "踩刹车后上锁,\n关闭钥匙后解锁"},
      {"Unlock after key \nis turned off", "Déverrouiller quand\nla clé est coupée", "Отпереть после\nвыключения зажигания", "关闭钥匙后\n解锁"},
      {"Doorlock output at\nignition only", "Sortie de verrouillage\nà l'ignition seulement", "Выход замков только\nпри включённом зажигании", "门锁输出\n仅在点火时"}}},
    {8, {"8. Unlock Pulse Time", "8. Durée de l'impulsion de déverrouillage", "8. Длительность импульса отпирания", "8. 解锁脉冲时间"},
     {{"Single 0.25s", "Simple 0,25 s", "Одинарный 0,25 с", "单次 0.25 秒"},
      {"Double 0.25s", "Double 0,25 s", "Двойной 0,25 с", "双次 0.25 秒"},
      {"Single 4.0s", "Simple 4,0 s", "Одинарный 4,0 с", "单次 4.0 秒"},
      {"Single 2.5s", "Simple 2,5 s", "Одинарный 2,5 с", "单次 2.5 秒"},
      {"Single 1.5s", "Simple 1,5 s", "Одинарный 1,5 с", "单次 1.5 秒"},
      {"Single 0.75s", "Simple 0,75 s", "Одинарный 0,75 с", "单次 0.75 秒"}}},
    {9, {"9. Active or Passive Alarm & Starter Kill", "9. Alarme et anti-démarrage actifs ou passifs", "9. Активная или пассивная охрана и блокировка стартера", "9. 主动或被动警戒与启动切断"},
     {{"Active\nPress LOCK to activate\nthe Alarm and starter-kill", "Actif\nAppuyer sur LOCK pour activer\nl'alarme et l'anti-démarrage", "Активная\nНажмите LOCK, чтобы включить\nохрану и блокировку стартера", "主动\n按 LOCK 启用\n警戒和启动切断"},
      {"Passive (Lock disabled)\nArm alarm activate\nstarter-kill 30s after\nthe door is closed", "Passif (verrouillage désactivé)\nArme l'alarme et active\nl'anti-démarrage 30 s après\nla fermeture de la porte", "Пассивная (без запирания)\nОхрана и блокировка\nстартера через 30 с после\nзакрытия двери", "被动(不上锁)\n关门 30 秒后\n启用警戒和启动切断"},
      {"Passive (Lock enabled)\nArm alarm, activate\nstarter-kill and lock doors\nwhen the door is closed", "Passif (verrouillage activé)\nArme l'alarme, active\nl'anti-démarrage et verrouille\nà la fermeture de la porte", "Пассивная (с запиранием)\nОхрана, блокировка\nстартера и запирание\nпри закрытии двери", "被动(上锁)\n关门时启用警戒、\n启动切断并上锁"},
      {"Passive (Lock disabled)\nArm alarm activate\nstarter-kill 10s after\nthe door is closed", "Passif (verrouillage désactivé)\nArme l'alarme et active\nl'anti-démarrage 10 s après\nla fermeture de la porte", "Пассивная (без запирания)\nОхрана и блокировка\nстартера через 10 с после\nзакрытия двери", "被动(不上锁)\n关门 10 秒后\n启用警戒和启动切断"},
      {"Passive (Lock disabled)\nArm alarm activate\nstarter-kill 60s after\nthe door is closed", "Passif (verrouillage désactivé)\nArme l'alarme et active\nl'anti-démarrage 60 s après\nla fermeture de la porte", "Пассивная (без запирания)\nОхрана и блокировка\nстартера через 60 с после\nзакрытия двери", "被动(不上锁)\n关门 60 秒后\n启用警戒和启动切断"},
      {"Passive (Lock disabled)\nArm alarm activate\nstarter-kill 120s after\nthe door is closed", "Passif (verrouillage désactivé)\nArme l'alarme et active\nl'anti-démarrage 120 s après\nla fermeture de la porte", "Пассивная (без запирания)\nОхрана и блокировка\nстартера через 120 с после\nзакрытия двери", "被动(不上锁)\n关门 120 秒后\n启用警戒和启动切断"}}},
    {10, {"10. Starter Kill Output", "10. Sortie anti-démarrage", "10. Выход блокировки стартера", "10. 启动切断输出"},
     {{"Mode 1", "Mode 1", "Режим 1", "模式 1"},
      {"Mode 2", "Mode 2", "Режим 2", "模式 2"},
      {"Mode 3", "Mode 3", "Режим 3", "模式 3"}}},
    {11, {"11. Confirmation", "11. Confirmation", "11. Подтверждение", "11. 确认"},
     {{"1st LOCK/UNLOCk silient\n2nd LOCK/UNLOCK sound\nAntenna LED actif", "1er LOCK/UNLOCK silencieux\n2e LOCK/UNLOCK sonore\nDEL de l'antenne active", "1-й LOCK/UNLOCK без звука\n2-й LOCK/UNLOCK со звуком\nСветодиод антенны вкл.", "第一次 LOCK/UNLOCK 静音\n第二次 LOCK/UNLOCK 有声\n天线 LED 启用"},
      {"LOCK/UNLOCK\nsound always", "LOCK/UNLOCK\ntoujours sonore", "LOCK/UNLOCK\nвсегда со звуком", "LOCK/UNLOCK\n始终有声"},
      {"Antenna LED disabled", "DEL de l'antenne désactivée", "Светодиод антенны\nвыключен", "天线 LED 禁用"},
      {"Antenna LED disabled\nwith ignition", "DEL de l'antenne désactivée\navec l'ignition", "Светодиод антенны\nвыключен при зажигании", "点火时\n天线 LED 禁用"},
      {"Horn lock only", "Klaxon au verrouillage\nseulement", "Клаксон только\nпри запирании", "仅上锁时鸣喇叭"},
      {"Panic disable", "Panique désactivée", "Паника отключена", "禁用紧急报警"}}},
    {12, {"12. Sound Confirmation", "12. Confirmation sonore", "12. Звуковое подтверждение", "12. 声音确认"},
     {{"Horn only", "Klaxon seulement", "Только клаксон", "仅喇叭"},
      {"Siren. 5th relay (white) require", "Sirène. 5e relais (blanc) requis", "Сирена. Нужно 5-е реле (белый)", "警笛。需要第 5 个继电器(白色)"},
      {"Siren & Horn", "Sirène & klaxon", "Сирена и клаксон", "警笛和喇叭"},
      {"Siren only", "Sirène seulement", "Только сирена", "仅警笛"}}},
    {13, {"13. Confirmation Pulse", "13. Impulsion de confirmation", "13. Импульс подтверждения", "13. 确认脉冲"},
     {{"Long", "Longue", "Длинный", "长"},
      {"Short", "Courte", "Короткий", "短"},
      {"No horn \n& siren", "Sans klaxon\nni sirène", "Без клаксона\nи сирены", "无喇叭\n和警笛"}}},
    {14, {"14. Alarm & Starter Options", "14. Options alarme et démarreur", "14. Охрана и автозапуск", "14. 警戒与启动选项"},
     {{"Alarm disabled\nRemote-Starter enabled", "Alarme désactivée\nDémarreur activé", "Охрана выключена\nАвтозапуск включён", "警戒禁用\n远程启动启用"},
      {"Alarm &\nRemote-Starter enabled", "Alarme &\ndémarreur activés", "Охрана и\nавтозапуск включены", "警戒和\n远程启动启用"},
      {"Alarm enabled\nRemote-Starter disabled", "Alarme activée\nDémarreur désactivé", "Охрана включена\nАвтозапуск выключен", "警戒启用\n远程启动禁用"}}},
    {15, {"15. Smart Door Lock Relocking and Alarm Rearming", "15. Reverrouillage intelligent et réarmement de l'alarme", "15. Умное повторное запирание и постановка на охрану", "15. 智能重新上锁与重新警戒"},
     {{"Disable", "Désactivé", "Выключено", "禁用"},
      {"(Unlock signal)\nAutomatically LOCK\nand rearm alarm if door\nis not opened after 30s", "(Signal de déverrouillage)\nVerrouille et réarme\nl'alarme si la porte n'est\npas ouverte après 30 s", "(Сигнал отпирания)\nАвтоматически запереть\nи поставить на охрану, если\nдверь не открыта за 30 с", "(解锁信号)\n30 秒内未开门\n则自动上锁\n并重新警戒"},
      {"Lock when\nstarter kill arms", "Verrouiller quand\nl'anti-démarrage s'arme", "Запереть при включении\nблокировки стартера", "启动切断启用时\n上锁"},
      {"Arm pulse only \nwhen the alarm is disarm", "Impulsion d'armement\nseulement quand l'alarme\nest désarmée", "Импульс постановки только\nпри снятой охране", "仅在解除警戒时\n输出警戒脉冲"}}},
    {16, {"16. Cold Start Timer", "16. Minuterie de démarrage à froid", "16. Таймер холодного запуска", "16. 冷启动定时器"},
     {{"3 hours/Runtime", "3 heures/Durée", "3 часа/Время работы", "3 小时/运行时间"},
      {"1.5 hours/Runtime", "1,5 heure/Durée", "1,5 часа/Время работы", "1.5 小时/运行时间"},
      {"3 hours/5 minutes", "3 heures/5 minutes", "3 часа/5 минут", "3 小时/5 分钟"},
      {"1.5 hours/5 minutes", "1,5 heure/5 minutes", "1,5 часа/5 минут", "1.5 小时/5 分钟"},
      {"Cold time OFF", "Démarrage à froid\ndésactivé", "Холодный запуск\nвыключен", "冷启动关闭"}}},
    {17, {"17. Domelight Delay", "17. Délai du plafonnier", "17. Задержка плафона", "17. 顶灯延时"},
     {{"Mode 1", "Mode 1", "Режим 1", "模式 1"},
      {"Mode 2", "Mode 2", "Режим 2", "模式 2"}}},
    {18, {"18. Diesel", "18. Diesel", "18. Дизель", "18. 柴油"},
     {{"Disable", "Désactivé", "Выключено", "禁用"},
      {"Enable (20s)\nDelay between ignition\npowers up and\nStarter cranks", "Activé (20 s)\nDélai entre la mise sous\ntension de l'ignition\net le démarreur", "Включено (20 с)\nЗадержка между\nвключением зажигания\nи прокруткой стартера", "启用(20 秒)\n点火通电与\n启动机运转\n之间的延时"},
      {"Enable (10s)\nDelay between ignition\npowers up and\nStarter cranks", "Activé (10 s)\nDélai entre la mise sous\ntension de l'ignition\net le démarreur", "Включено (10 с)\nЗадержка между\nвключением зажигания\nи прокруткой стартера", "启用(10 秒)\n点火通电与\n启动机运转\n之间的延时"},
      {"Enable. No\nDelay between ignition\npowers up and\nStarter cranks", "Activé. Aucun\ndélai entre la mise sous\ntension de l'ignition\net le démarreur", "Включено. Без\nзадержки между\nвключением зажигания\nи прокруткой стартера", "启用。点火通电\n与启动机运转\n之间无延时"}}},
    {19, {"19. Turbo Timer", "19. Minuterie turbo", "19. Турботаймер", "19. 涡轮定时器"},
     {{"Disable", "Désactivé", "Выключено", "禁用"},
      {"Run 2 minutes", "Fonctionne 2 minutes", "Работа 2 минуты", "运行 2 分钟"},
      {"Run 4 minutes", "Fonctionne 4 minutes", "Работа 4 минуты", "运行 4 分钟"}}},
    {20, {"20. Engine Supervision:\n-Tachless\n-Analog Tach\n-Tach Datalink", "20. Supervision du moteur :\n-Sans tachymètre\n-Tachymètre analogique\n-Tachymètre Datalink", "20. Контроль двигателя:\n-Без тахометра\n-Аналоговый тахометр\n-Тахометр Datalink", "20. 发动机监测:\n-无转速信号\n-模拟转速\n-Datalink 转速"},
     {{"Tachless on crank and \nsupervision Tach Datalink \nor analogic after.", "Sans tachymètre au démarrage,\nsupervision par tachymètre\nDatalink ou analogique ensuite.", "Без тахометра при прокрутке,\nзатем контроль по тахометру\nDatalink или аналоговому.", "启动时无转速信号,\n之后由 Datalink\n或模拟转速监测。"},
      {"Tachless only\n(vehicles with AUTOMATIC\ntransmission only)", "Sans tachymètre seulement\n(véhicules à transmission\nAUTOMATIQUE seulement)", "Только без тахометра\n(только автомобили с\nАВТОМАТИЧЕСКОЙ коробкой)", "仅无转速信号\n(仅限自动变速箱\n车辆)"},
      {"Analog Tach learning\n(see p.3 for programming)", "Apprentissage du tachymètre\nanalogique (voir p. 3\npour la programmation)", "Обучение аналоговому\nтахометру (программирование:\nсм. стр. 3)", "模拟转速学习\n(编程见第 3 页)"},
      {"Start (crank) 8s\non tachless\n(vehicles with AUTOMATIC\ntransmission only)", "Démarreur 8 s\nsans tachymètre\n(véhicules à transmission\nAUTOMATIQUE seulement)", "Прокрутка стартера 8 с\nбез тахометра\n(только автомобили с\nАВТОМАТИЧЕСКОЙ коробкой)", "启动(运转)8 秒\n无转速信号\n(仅限自动变速箱\n车辆)"},
      {"Start (crank) 8s\nand Supervision by Datalink\nTach (Datalink required)", "Démarreur 8 s\net supervision par tachymètre\nDatalink (Datalink requis)", "Прокрутка стартера 8 с\nи контроль по тахометру\nDatalink (нужен Datalink)", "启动(运转)8 秒\n并由 Datalink 转速\n监测(需要 Datalink)"},
      {"Tach Datalink only\n(Datalink required)", "Tachymètre Datalink seulement\n(Datalink requis)", "Только тахометр Datalink\n(нужен Datalink)", "仅 Datalink 转速\n(需要 Datalink)"}}},
    {21, {"21. Start Attempts", "21. Tentatives de démarrage", "21. Попытки запуска", "21. 启动尝试次数"},
     {{"2", "2", "2", "2"},
      {"1", "1", "1", "1"},
      {"3", "3", "3", "3"}}},
    {22, {"22. Transmitter Start/Stop Function", "22. Démarrage/arrêt par l'émetteur", "22. Запуск/остановка с передатчика", "22. 遥控器启动/停止功能"},
     {{"Mode 1", "Mode 1", "Режим 1", "模式 1"},
      {"Mode 2", "Mode 2", "Режим 2", "模式 2"},
      {"Mode 3", "Mode 3", "Режим 3", "模式 3"},
      {"Mode 4", "Mode 4", "Режим 4", "模式 4"}}},
    {23, {"23. Master Reset", "23. Réinitialisation générale", "23. Общий сброс", "23. 全部复位"},
     {{"Reset all programming options\nat mode 1 (default)", "Remettre toutes les options\nau mode 1 (par défaut)", "Вернуть все настройки\nв режим 1 (по умолчанию)", "将所有编程选项\n恢复为模式 1(默认)"}}},
    {24, {"24. Special Push-To-Start Application", "24. Application spéciale Push-To-Start", "24. Особое применение Push-To-Start", "24. 一键启动特殊应用"},
     {{"Disable", "Désactivé", "Выключено", "禁用"},
      {"Application 1", "Application 1", "Применение 1", "应用 1"},
      {"Application 2\nTurn off engine\nwhen door is opened", "Application 2\nArrête le moteur à\nl'ouverture de la porte", "Применение 2\nВыключить двигатель\nпри открытии двери", "应用 2\n开门时熄火"},
      {"Application 3\nTurn off engine when\nfoot-brake is pressed", "Application 3\nArrête le moteur quand\nle frein est enfoncé", "Применение 3\nВыключить двигатель\nпри нажатии тормоза", "应用 3\n踩刹车时熄火"}}},
    {25, {"25. Auxiliary 1 Output\n(AUX -> LOCK)", "25. Sortie auxiliaire 1\n(AUX -> LOCK)", "25. Вспомогательный выход 1\n(AUX -> LOCK)", "25. 辅助输出 1\n(AUX -> LOCK)"},
     {{"0.5s & disarm alarm", "0,5 s & désarme l'alarme", "0,5 с и снятие с охраны", "0.5 秒并解除警戒"},
      {"0.5s", "0,5 s", "0,5 с", "0.5 秒"},
      {"10s latch or until\na button is pressed", "Maintenue 10 s ou jusqu'à\nce qu'un bouton soit pressé", "Удержание 10 с или до\nнажатия кнопки", "锁存 10 秒\n或直到按下按钮"},
      {"20s latch or until\na button is pressed", "Maintenue 20 s ou jusqu'à\nce qu'un bouton soit pressé", "Удержание 20 с или до\nнажатия кнопки", "锁存 20 秒\n或直到按下按钮"},
      {"30s latch or until\na button is pressed", "Maintenue 30 s ou jusqu'à\nce qu'un bouton soit pressé", "Удержание 30 с или до\nнажатия кнопки", "锁存 30 秒\n或直到按下按钮"},
      {"Latch until shutdown", "Maintenue jusqu'à l'arrêt", "Удержание до выключения", "锁存直到熄火"}}},
    {26, {"26. Hybrid Mode", "26. Mode hybride", "26. Гибридный режим", "26. 混合动力模式"},
     {{"Gas/Diesel vehicle", "Véhicule essence/diesel", "Бензиновый/дизельный\nавтомобиль", "汽油/柴油车辆"},
      {"Hybrid vehicle", "Véhicule hybride", "Гибридный автомобиль", "混合动力车辆"}}},
    {27, {"27. Auxiliary 2 output (Aux -> Unlock)", "27. Sortie auxiliaire 2 (Aux -> Unlock)", "27. Вспомогательный выход 2 (Aux -> Unlock)", "27. 辅助输出 2 (Aux -> Unlock)"},
     {{"Mode 1", "Mode 1", "Режим 1", "模式 1"},
      {"Mode 2", "Mode 2", "Режим 2", "模式 2"},
      {"Mode 3", "Mode 3", "Режим 3", "模式 3"},
      {"Mode 4", "Mode 4", "Режим 4", "模式 4"},
      {"Mode 5", "Mode 5", "Режим 5", "模式 5"}}},
    {28, {"28. Manual Transmission Neutral Safety Switch Special Application", "28. Application spéciale de l'interrupteur de neutre (transmission manuelle)", "28. Особое применение датчика нейтрали (механическая коробка)", "28. 手动变速箱空挡安全开关特殊应用"},
     {{"Mode 1", "Mode 1", "Режим 1", "模式 1"},
      {"Mode 2", "Mode 2", "Режим 2", "模式 2"}}},
    {29, {"29. Alarm Duration", "29. Durée de l'alarme", "29. Длительность тревоги", "29. 报警持续时间"},
     {{"30s", "30 s", "30 с", "30 秒"},
      {"60s", "60 s", "60 с", "60 秒"},
      {"120s", "120 s", "120 с", "120 秒"}}},
    {30, {"30. Valet Code", "30. Code valet", "30. Код валет", "30. 代客模式密码"},
     {{"Ignition ON\nValet button x3 times", "Ignition ON\nBouton valet 3 fois", "Зажигание ВКЛ\nКнопка валет x3", "点火开启\n代客按钮按 3 次"},
      {"Ignition ON\nValet button x3 times\nand x1 time 3s", "Ignition ON\nBouton valet 3 fois\net 1 fois 3 s", "Зажигание ВКЛ\nКнопка валет x3\nи x1 на 3 с", "点火开启\n代客按钮按 3 次\n再按 1 次 3 秒"},
      {"Ignition ON\nValet button x4 times\nand x1 time 3s", "Ignition ON\nBouton valet 4 fois\net 1 fois 3 s", "Зажигание ВКЛ\nКнопка валет x4\nи x1 на 3 с", "点火开启\n代客按钮按 4 次\n再按 1 次 3 秒"},
      {"Ignition ON\nValet button x5 times\nand x1 time 3s", "Ignition ON\nBouton valet 5 fois\net 1 fois 3 s", "Зажигание ВКЛ\nКнопка валет x5\nи x1 на 3 с", "点火开启\n代客按钮按 5 次\n再按 1 次 3 秒"},
      {"Ignition ON\nValet button x6 times\nand x1 time 3s", "Ignition ON\nBouton valet 6 fois\net 1 fois 3 s", "Зажигание ВКЛ\nКнопка валет x6\nи x1 на 3 с", "点火开启\n代客按钮按 6 次\n再按 1 次 3 秒"},
      {"Ignition ON\nValet button x7 times\nand x1 time 3s", "Ignition ON\nBouton valet 7 fois\net 1 fois 3 s", "Зажигание ВКЛ\nКнопка валет x7\nи x1 на 3 с", "点火开启\n代客按钮按 7 次\n再按 1 次 3 秒"}}},
    {31, {"31. Special Application\nProgrammable Ouput (+)", "31. Application spéciale\nSortie programmable (+)", "31. Особое применение\nПрограммируемый выход (+)", "31. 特殊应用\n可编程输出 (+)"},
     {{"No special application\nPriority on function 2", "Aucune application spéciale\nPriorité à la fonction 2", "Без особого применения\nПриоритет функции 2", "无特殊应用\n优先功能 2"},
      {"Enable at ground out.\nDisable with vehicle\nignition off", "Activée par la sortie de masse.\nDésactivée quand l'ignition\ndu véhicule est coupée", "Включение по выходу массы.\nВыключение при\nвыключении зажигания", "由接地输出启用。\n车辆熄火时禁用"},
      {"Trunk output", "Sortie de valise", "Выход багажника", "后备箱输出"},
      {"White: (+) Parking light\nOrange: (+) Accessory\nPink: (+) Ignition\nYellow: (+) Start", "Blanc : (+) Feux de position\nOrange : (+) Accessoire\nRose : (+) Ignition\nJaune : (+) Démarreur", "Белый: (+) Габариты\nОранжевый: (+) Аксессуары\nРозовый: (+) Зажигание\nЖёлтый: (+) Стартер", "白色: (+) 示宽灯\n橙色: (+) 附件\n粉色: (+) 点火\n黄色: (+) 启动"},
      {"White: (+) Parking light\nOrange: (+) Ignition2\nPink: (+) Ignition1\nYellow: (+) Start", "Blanc : (+) Feux de position\nOrange : (+) Ignition2\nRose : (+) Ignition1\nJaune : (+) Démarreur", "Белый: (+) Габариты\nОранжевый: (+) Зажигание2\nРозовый: (+) Зажигание1\nЖёлтый: (+) Стартер", "白色: (+) 示宽灯\n橙色: (+) 点火2\n粉色: (+) 点火1\n黄色: (+) 启动"},
      {"White: (+) Parking light\nOrange: (+) Parking light\nPink: (+) Ignition1\nYellow: (+) Start", "Blanc : (+) Feux de position\nOrange : (+) Feux de position\nRose : (+) Ignition1\nJaune : (+) Démarreur", "Белый: (+) Габариты\nОранжевый: (+) Габариты\nРозовый: (+) Зажигание1\nЖёлтый: (+) Стартер", "白色: (+) 示宽灯\n橙色: (+) 示宽灯\n粉色: (+) 点火1\n黄色: (+) 启动"}}},
    {32, {"32. Ground Out", "32. Sortie de masse", "32. Выход массы", "32. 接地输出"},
     {{"Shutdown 1s after\nremote start runtime", "Arrêt 1 s après la durée\ndu démarrage à distance", "Выключение через 1 с\nпосле времени работы", "运行时间结束\n1 秒后关闭"},
      {"Shutdown 3s after\nremote start runtime", "Arrêt 3 s après la durée\ndu démarrage à distance", "Выключение через 3 с\nпосле времени работы", "运行时间结束\n3 秒后关闭"},
      {"Yellow/Red (Arm)\nShutdown after", "Jaune/Rouge (armement)\nArrêt après", "Жёлто-красный (охрана)\nВыключение после", "黄/红(警戒)\n之后关闭"},
      {"Dk. Blue (GroundOut)\nStarter kill", "Bleu foncé (sortie de masse)\nAnti-démarrage", "Тёмно-синий (выход массы)\nБлокировка стартера", "深蓝(接地输出)\n启动切断"},
      {"Dk. Blue (GroundOut)\nArm/Rearm", "Bleu foncé (sortie de masse)\nArmement/réarmement", "Тёмно-синий (выход массы)\nОхрана/повторная охрана", "深蓝(接地输出)\n警戒/重新警戒"},
      {"Bypass controled", "Contrôlé par le bypass", "Управляется Байпасом", "由旁路模块控制"}}},
    {33, {"33. Manual Transmission Ready Mode Activation", "33. Activation du mode prêt (transmission manuelle)", "33. Включение режима готовности (механическая коробка)", "33. 手动变速箱就绪模式启用"},
     {{"Activated by the \nremote-starter remote", "Activé par la télécommande\ndu démarreur", "Включается пультом\nавтозапуска", "由远程启动\n遥控器启用"},
      {"Automatically activated by\nhand-brake & foot-brake\nNot functionnal on tachless\nTach must be connected.", "Activé automatiquement par\nle frein à main et le frein\nNon fonctionnel sans tachymètre\nLe tachymètre doit être branché.", "Включается автоматически\nручником и тормозом\nНе работает без тахометра\nНужен тахометр.", "由手刹和脚刹\n自动启用\n无转速信号时不可用\n必须连接转速信号。"},
      {"Shutdown on\nLOCK button\nof the starter's remote", "Arrêt par le\nbouton LOCK de la\ntélécommande du démarreur", "Выключение кнопкой\nLOCK пульта\nавтозапуска", "按启动遥控器的\nLOCK 按钮\n关闭"},
      {"Hatch\ndetection enable", "Détection du\nhayon activée", "Датчик багажника\nвключён", "启用\n尾门检测"}}},
    {34, {"34. Trunk Output", "34. Sortie de valise", "34. Выход багажника", "34. 后备箱输出"},
     {{"Pulse 0.5s", "Impulsion 0,5 s", "Импульс 0,5 с", "脉冲 0.5 秒"},
      {"Pulse 2.5s", "Impulsion 2,5 s", "Импульс 2,5 с", "脉冲 2.5 秒"},
      {"Unlock before\ntrunk pulse 0.5s", "Déverrouiller avant\nl'impulsion de valise 0,5 s", "Отпереть перед\nимпульсом багажника 0,5 с", "后备箱脉冲 0.5 秒\n前先解锁"},
      {"Trunk output\nonly at ignition", "Sortie de valise\nà l'ignition seulement", "Выход багажника\nтолько при зажигании", "后备箱输出\n仅在点火时"}}},
    {35, {"35. Door Unlock Special Application", "35. Application spéciale au déverrouillage", "35. Особое применение при отпирании", "35. 车门解锁特殊应用"},
     {{"Disable", "Désactivé", "Выключено", "禁用"},
      {"Activate vehicle\nignition at unlock", "Active l'ignition du\nvéhicule au déverrouillage", "Включить зажигание\nпри отпирании", "解锁时\n启用车辆点火"},
      {"Activate vehicle ignition\nand accessory at unlock", "Active l'ignition et l'accessoire\ndu véhicule au déverrouillage", "Включить зажигание\nи аксессуары при отпирании", "解锁时启用\n车辆点火和附件"}}},
    {36, {"36. Activation/Desactivation Remote Valet Mode", "36. Activation/désactivation du mode valet à distance", "36. Включение/выключение режима валет с пульта", "36. 遥控启用/停用代客模式"},
     {{"by remote:\nLock + Unlock\nor Valet button", "par télécommande :\nLock + Unlock\nou bouton valet", "с пульта:\nLock + Unlock\nили кнопка валет", "遥控器:\nLock + Unlock\n或代客按钮"},
      {"by remote:\nAux -> (Lock + Unlock)\n", "par télécommande :\nAux -> (Lock + Unlock)\n", "с пульта:\nAux -> (Lock + Unlock)\n", "遥控器:\nAux -> (Lock + Unlock)\n"},
      {"by Valet button only", "par le bouton valet\nseulement", "только кнопкой валет", "仅代客按钮"}}},
    {37, {"37. Security Remote Car Starter Special Application", "37. Application spéciale de sécurité du démarreur", "37. Особое применение защиты автозапуска", "37. 远程启动安全特殊应用"},
     {{"No", "Non", "Нет", "否"},
      {"Security On:\nShutdown engine if door\nis opened before\nUnlock is pressed.\n(Door trigger required)", "Sécurité active :\narrête le moteur si la porte\nest ouverte avant que\nUnlock soit pressé.\n(Contact de porte requis)", "Защита включена:\nвыключить двигатель, если\nдверь открыта до\nнажатия Unlock.\n(Нужен датчик двери)", "安全开启:\n按 Unlock 前\n开门则熄火。\n(需要车门触发)"},
      {" ||", " ||", " ||", " ||"}}},
    {38, {"38. System Control by OEM Remote", "38. Contrôle du système par la télécommande d'origine", "38. Управление системой со штатного пульта", "38. 原厂遥控器控制系统"},
     {{"Disable", "Désactivé", "Выключено", "禁用"},
      {"Enable \n(Press 3x Lock to\nremote-start)\n(Bypass module required)", "Activé\n(Appuyer 3x sur Lock pour\ndémarrer à distance)\n(Module bypass requis)", "Включено\n(3x Lock для\nавтозапуска)\n(нужен Байпас)", "启用\n(按 3 次 Lock\n远程启动)\n(需要旁路模块)"},
      {"Trigged to Start", "Déclenché au démarrage", "Запуск по сигналу", "触发启动"},
      {"Enable\nControl by OEM\nRemote", "Activé\nContrôle par la\ntélécommande d'origine", "Включено\nУправление штатным\nпультом", "启用\n由原厂遥控器\n控制"},
      {"Enable\nPress Lock-Unlock-Lock\nto remote-start\n(Bypass module required).", "Activé\nAppuyer Lock-Unlock-Lock\npour démarrer à distance\n(Module bypass requis).", "Включено\nLock-Unlock-Lock\nдля автозапуска\n(нужен Байпас).", "启用\n按 Lock-Unlock-Lock\n远程启动\n(需要旁路模块)。"}}},
    {39, {"39. Temperature option", "39. Option de température", "39. Температурная опция", "39. 温度选项"},
     {{"Disable", "Désactivé", "Выключено", "禁用"},
      {"Enable \nAUX1 activated at -5°C\nwhen remote started\n(see function 25)", "Activé\nAUX1 activée à -5 °C\nlors du démarrage à distance\n(voir la fonction 25)", "Включено\nAUX1 включается при -5°C\nпри автозапуске\n(см. функцию 25)", "启用\n远程启动时\n-5°C 启用 AUX1\n(见功能 25)"}}},
};
// clang-format on

// Function 12's second and fourth choices, by model: b3 = 254 calls them "Siren only" and the horn/siren
// swap; every other model names the second after the fifth relay it takes and calls the fourth "Siren only".
const Text SirenOnly = {"Siren only", "Sirène seulement", "Только сирена", "仅警笛"};
// The same words as the catalogue's text for function 12's second choice. updateFunction12Texts
// puts them back after applyTexts whenever b3 is not 254.
const Text SirenOnFifthRelay = {"Siren. 5th relay (white) require", "Sirène. 5e relais (blanc) requis",
                                "Сирена. Нужно 5-е реле (белый)", "警笛。需要第 5 个继电器(白色)"};
// Shown in place of function 12's fourth choice only when b3 is 254.
const Text SwapHornSiren = {"Swap Horn/Siren.\nDuring alarm siren will\npulse and horn is constant",
                            "Inverser klaxon/sirène.\nPendant l'alarme, la sirène\npulse et le klaxon est continu",
                            "Поменять клаксон/сирену.\nПри тревоге сирена\nпульсирует, клаксон\nзвучит постоянно",
                            "交换喇叭/警笛。\n报警时警笛脉冲,\n喇叭持续"};

// Each of these is used once by applyTexts and follows the language chosen in slotSetLanguage.
const Text WindowTitle = {"Remote-Starter Options", "Options du démarreur à distance", "Настройки автозапуска",
                          "远程启动选项"};
// There are two save buttons and two cancel buttons; the "&" in these texts gives one of each a
// keyboard shortcut, while the plain texts go to the other.
const Text SaveShortcut = {"&Save", "&Sauvegarder", "&Сохранить", "保存(&S)"};
const Text Save = {"Save", "Sauvegarder", "Сохранить", "保存"};
const Text CancelShortcut = {"&Cancel", "&Annuler", "&Отмена", "取消(&C)"};
const Text Cancel = {"Cancel", "Annuler", "Отмена", "取消"};
// Label of the button that loads the last-saved file; checkLastSaved shows it only when the file
// holds a marked line.
const Text LastSaved = {"&Last saved", "&Dernière sauvegarde", "&Последнее сохранённое", "上次保存(&L)"};
// Set on both RF kit row labels.
const Text RfKitsTitle = {"RF Kits Compatible", "Kits RF compatibles", "Совместимые RF-комплекты", "兼容的射频套件"};
// Shown in place of a kit's name on a box whose kit bit is not set in the unit's kit mask byte.
const Text NotAvailable = {"N/A", "N/A", "Н/Д", "不适用"};

// The RF kits in the order of RfKitCodes. The maker's kits carry its RF brand, as in the bypass options;
// kits 8, 64 and 128 have no name known here and are shown by their code.
const Text RfKitNames[] = {
    {"Kestrane FM", "Kestrane FM", "Kestrane FM", "Kestrane FM"},
    {"Kestrane AM", "Kestrane AM", "Kestrane AM", "Kestrane AM"},
    {"Other kit (code 8)", "Autre kit (code 8)", "Другой комплект (код 8)", "其他套件(代码 8)"},
    {"FirstTech", "FirstTech", "FirstTech", "FirstTech"},
    {"Kestrane 2", "Kestrane 2", "Kestrane 2", "Kestrane 2"},
    {"XL202", "XL202", "XL202", "XL202"},
    {"Other kit (code 64)", "Autre kit (code 64)", "Другой комплект (код 64)", "其他套件(代码 64)"},
    {"Other kit (code 128)", "Autre kit (code 128)", "Другой комплект (код 128)", "其他套件(代码 128)"},
};

// A check box shows "&" only doubled; a single one marks a shortcut.
QString boxText(const QString& text)
{
    // Works on a copy, so the text stored in the property keeps its single "&".
    QString escaped = text;
    // Example: "Siren & Horn" becomes "Siren && Horn", which QCheckBox draws as "Siren & Horn"
    // without making "H" a shortcut.
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The text a choice box was given, before fitted() broke its lines.
const char* const ChoiceTextProperty = "choiceText";

// Scripts written without blanks between words (Chinese) may break between any two characters.
bool isWide(QChar c)
{
    // Treats every character from U+2E80 upward as breakable on either side. This covers CJK text
    // and everything above it, such as full-width punctuation.
    return c.unicode() >= 0x2E80;
}

// Punctuation that never starts a line.
bool closesLine(QChar c)
{
    // fitted never starts a line with one of these, so a line cannot open with "。" or ")".
    return QStringLiteral(",.;:!?)]，。、；：！？）").contains(c);
}

// `text` with a line break put in wherever a line is wider than `width`: at the last blank that fits, after a
// "=" or "/", or between two characters of a script without blanks. A word wider than `width` stays whole.
QString fitted(const QString& text, const QFontMetrics& metrics, int width)
{
    // Measured as the check box measures its text.
    auto wide = [&metrics](const QString& line) {
        // Escapes and measures each candidate line exactly as the box will draw it once
        // fitChoiceText escapes it, so a doubled "&" counts only once in the width.
        return metrics.boundingRect(QRect(), Qt::TextShowMnemonic, boxText(line)).width();
    };
    // Line breaks the text already has are kept: each given line is wrapped on its own, and the
    // pieces are joined again with "\n".
    QStringList lines;
    const QStringList given = text.split(QLatin1Char('\n'));
    for (QString rest : given) {
        // Keeps cutting the head off the remainder for as long as the remainder is wider than the
        // room.
        while (wide(rest) > width) {
            // cut is the last break position whose head still fits, or 0 if none fits; skip is 1
            // when the break is at a blank, so that the blank is dropped rather than starting the
            // next line.
            int cut = 0;
            int skip = 0;
            // Starting at 1 means no break can leave an empty first line.
            for (int i = 1; i < rest.size(); ++i) {
                const QChar before = rest.at(i - 1), at = rest.at(i);
                const bool blank = at == QLatin1Char(' ');
                const bool joint = before == QLatin1Char('=') || before == QLatin1Char('/') || isWide(before) ||
                                   isWide(at);
                // A position is a candidate when it is a blank, or when it is a joint (just after
                // "=" or "/", or next to a wide character) that neither follows a blank nor puts
                // closing punctuation at the start of a line.
                if (!blank && (!joint || before == QLatin1Char(' ') || closesLine(at)))
                    continue;
                // Heads only grow as i rises, so the first candidate that no longer fits ends the
                // scan, and cut holds the widest head that fits.
                if (wide(rest.left(i)) > width)
                    break;
                cut = i;
                skip = blank ? 1 : 0;
            }
            // No candidate fits, for example one long word: the remainder stays as one line wider
            // than the room, and the loop would otherwise never end.
            if (cut == 0)
                break;
            // Example: "Siren & Horn" with room for "Siren &" only gives candidates 5 and 7, so
            // the cut is at 7. The head is "Siren &", and mid(8) leaves "Horn" without its leading
            // blank.
            lines << rest.left(cut);
            rest = rest.mid(cut + skip);
        }
        lines << rest;
    }
    return lines.join(QLatin1Char('\n'));
}

QString withoutBrackets(QString text)
{
    // Takes every "<" and ">" out of the cipher's text before sendWrite hands it to the exchange.
    return text.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
}

QByteArray sized(const QByteArray& bytes, int size)
{
    // Truncates or pads to exactly `size` bytes. For example, a 30-byte input sized to 39 gains
    // nine zero bytes, so callers can index up to size − 1 without range checks.
    QByteArray out = bytes.left(size);
    if (out.size() < size)
        out.append(QByteArray(size - out.size(), '\0'));
    return out;
}

} // namespace

// The exchange is made without a parent here; the constructor body either hands it to the device
// or gives it to the dialog.
CRemoteStarterOptions::CRemoteStarterOptions(CDeviceThread* device, int language, const QString& workingFolder,
                                             QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::RemoteStarterOptionsDlg>())
    , m_exchange(new CDataExchange)
    , m_workingFolder(workingFolder)
    , m_values(FunctionCount, '\0')
    , m_rfKit(8, '\0')
{
    initTarvexResources();
    // Must come before the findChild calls below, which look up the widgets the form creates by
    // their object names.
    ui->setupUi(this);

    // m_rows and m_boxes are indexed by function number, so slot 0 stays null. A widget that the
    // form lacks is stored as null and comes back from box() or row() as null.
    for (int function = 1; function <= FunctionCount; ++function) {
        m_rows[std::size_t(function)] = findChild<QFrame*>(QStringLiteral("frame_function%1").arg(function));
        for (int choice = 1; choice <= MaxChoices; ++choice)
            m_boxes[std::size_t(function)][std::size_t(choice - 1)] =
                findChild<QCheckBox*>(QStringLiteral("checkBox_function%1_%2").arg(function).arg(choice));
    }
    // Box index i maps to RF row i / RfKitBoxes + 1 and column i % RfKitBoxes + 1, the same
    // mapping that rfKitClicked and updateRfKitRows use.
    for (int i = 0; i < 2 * RfKitBoxes; ++i)
        m_rfBoxes[std::size_t(i)] =
            findChild<QCheckBox*>(QStringLiteral("checkBox_functionRfKit%1_%2").arg(i / RfKitBoxes + 1).arg(i % RfKitBoxes + 1));

    // Made after the form, so that the boxes it draws go before it does.
    m_choiceStyle = new CChoiceStyle;
    // The dialog owns the style and deletes it along with itself.
    m_choiceStyle->setParent(this);
    // The boxes must be found first, since the look is set box by box.
    applyChoiceLook();

    // If the given language is no language, slotSetLanguage returns before applyTexts, so the form
    // keeps its own texts while later text updates use English.
    m_language = English;
    slotSetLanguage(language);
    // Runs after the texts are set, so that every box holding a choice text is refitted to its
    // fixed width and font size.
    applyChoiceStyle();

    // The timer only polls the cursor position; it runs between setMonitoring(true) and
    // setMonitoring(false).
    m_hoverTimer = new QTimer(this);
    m_hoverTimer->setInterval(HoverInterval);
    connect(m_hoverTimer, &QTimer::timeout, this, &CRemoteStarterOptions::slotTimerMouseTimeout);

    // The exchange polls and waits: on the device thread when there is one, reached only by queued calls.
    if (device) {
        // m_exchangeAdopted tells the destructor that the dialog does not own the exchange, so the
        // exchange is released with deleteLater instead of being deleted as a child.
        device->adopt(m_exchange);
        m_exchangeAdopted = true;
    } else {
        // Without a device, the exchange is a child of the dialog and is deleted along with it.
        m_exchange->setParent(this);
    }
    // emitUsbState ends every transfer (slotUsbState), and emitUnitData delivers the read text in
    // chunks (slotUnitData).
    connect(m_exchange, &CDataExchange::emitUsbState, this, &CRemoteStarterOptions::slotUsbState);
    connect(m_exchange, &CDataExchange::emitUnitData, this, &CRemoteStarterOptions::slotUnitData);

    // The two save buttons share one slot, and so do the two cancel buttons.
    connect(ui->pushButton_save1, &QPushButton::clicked, this, &CRemoteStarterOptions::slotSaveOptions);
    connect(ui->pushButton_save2, &QPushButton::clicked, this, &CRemoteStarterOptions::slotSaveOptions);
    connect(ui->pushButton_cancel1, &QPushButton::clicked, this, &CRemoteStarterOptions::slotClose);
    connect(ui->pushButton_cancel2, &QPushButton::clicked, this, &CRemoteStarterOptions::slotClose);
    connect(ui->pushButton_lastConfig, &QPushButton::clicked, this, &CRemoteStarterOptions::slotLoadLastConfig);
    // Connects each box's clicked signal, which fires on user clicks but not on setChecked, so the
    // handlers can change other boxes without calling themselves again.
    connectBoxes();

    // Hides the progress bar and clears m_busy, so that the first read or write is allowed.
    setBusy(false);
    // Shows the "Last saved" button only if the file already holds a marked line.
    checkLastSaved();
    // Function 37's third box is hidden from the start, and no other code here shows it again.
    box(37, 3)->hide();
    setRowVisible(22, false);
    // Function 20's third choice starts disabled; showBlock and applyModelRule disable it again
    // after each read.
    box(20, 3)->setEnabled(false);
    setModal(true);
}

CRemoteStarterOptions::~CRemoteStarterOptions()
{
    if (m_exchange) {
        // Cuts every connection from the exchange to this dialog, so that no signal sent during or
        // after destruction reaches its slots.
        disconnect(m_exchange, nullptr, this, nullptr);
        // On the device thread it goes there, once what it is doing is done.
        if (m_exchangeAdopted)
            m_exchange->deleteLater();
    }
}

// ---- form ----

QCheckBox* CRemoteStarterOptions::box(int function, int choice) const
{
    // Returns null for a function outside 1 to 39, a choice outside 1 to MaxChoices, or a box the
    // form does not have.
    if (function < 1 || function > FunctionCount || choice < 1 || choice > MaxChoices)
        return nullptr;
    return m_boxes[std::size_t(function)][std::size_t(choice - 1)];
}

QFrame* CRemoteStarterOptions::row(int function) const
{
    // Returns null outside 1 to 39 as well as for a function without a frame.
    return function >= 1 && function <= FunctionCount ? m_rows[std::size_t(function)] : nullptr;
}

void CRemoteStarterOptions::setRowVisible(int function, bool on)
{
    // Hides or shows both the row's frame and its title label, since the label sits outside the
    // frame.
    if (QFrame* frame = row(function))
        frame->setVisible(on);
    if (auto* label = findChild<QLabel*>(QStringLiteral("label_function%1").arg(function)))
        label->setVisible(on);
}

void CRemoteStarterOptions::connectBoxes()
{
    using Slot = void (CRemoteStarterOptions::*)();
    using C = CRemoteStarterOptions;
    // Indexed by function − 1. Every box of a function goes to its slotFunctionN unless ownSlots
    // names that box.
    static const Slot functionSlots[FunctionCount] = {
        &C::slotFunction1,  &C::slotFunction2,  &C::slotFunction3,  &C::slotFunction4,  &C::slotFunction5,
        &C::slotFunction6,  &C::slotFunction7,  &C::slotFunction8,  &C::slotFunction9,  &C::slotFunction10,
        &C::slotFunction11, &C::slotFunction12, &C::slotFunction13, &C::slotFunction14, &C::slotFunction15,
        &C::slotFunction16, &C::slotFunction17, &C::slotFunction18, &C::slotFunction19, &C::slotFunction20,
        &C::slotFunction21, &C::slotFunction22, &C::slotFunction23, &C::slotFunction24, &C::slotFunction25,
        &C::slotFunction26, &C::slotFunction27, &C::slotFunction28, &C::slotFunction29, &C::slotFunction30,
        &C::slotFunction31, &C::slotFunction32, &C::slotFunction33, &C::slotFunction34, &C::slotFunction35,
        &C::slotFunction36, &C::slotFunction37, &C::slotFunction38, &C::slotFunction39};
    struct OwnSlot
    {
        int function;
        int choice;
        Slot slot;
    };
    // Boxes with handlers of their own. For example, function 25's box 3 goes to slotFunction25_3
    // and from there to choiceOfFunction25(3), instead of to functionClicked(25).
    static const OwnSlot ownSlots[] = {
        {11, 3, &C::slotFunction11_3}, {11, 4, &C::slotFunction11_4}, {25, 1, &C::slotFunction25_1},
        {25, 2, &C::slotFunction25_2}, {25, 3, &C::slotFunction25_3}, {25, 4, &C::slotFunction25_4},
        {25, 5, &C::slotFunction25_5}, {25, 6, &C::slotFunction25_6}, {27, 1, &C::slotFunction27_1},
        {27, 2, &C::slotFunction27_2}, {27, 3, &C::slotFunction27_3}, {27, 4, &C::slotFunction27_4},
        {27, 5, &C::slotFunction27_5}, {27, 6, &C::slotFunction27_6}, {32, 3, &C::slotFunction32_3},
        {32, 4, &C::slotFunction32_4}, {32, 5, &C::slotFunction32_5}, {34, 1, &C::slotFunction34_1},
        {34, 2, &C::slotFunction34_2}, {34, 3, &C::slotFunction34_3}};
    // Indexed like m_rfBoxes, so box i calls rfKitClicked(i).
    static const Slot rfKitSlots[2 * RfKitBoxes] = {
        &C::slotFunctionRfKit1_1, &C::slotFunctionRfKit1_2, &C::slotFunctionRfKit1_3, &C::slotFunctionRfKit1_4,
        &C::slotFunctionRfKit1_5, &C::slotFunctionRfKit1_6, &C::slotFunctionRfKit2_1, &C::slotFunctionRfKit2_2,
        &C::slotFunctionRfKit2_3, &C::slotFunctionRfKit2_4, &C::slotFunctionRfKit2_5, &C::slotFunctionRfKit2_6};

    for (int function = 1; function <= FunctionCount; ++function) {
        for (int choice = 1; choice <= MaxChoices; ++choice) {
            // Boxes the form lacks are skipped, so rows with fewer than six choices connect only
            // what they have.
            QCheckBox* b = box(function, choice);
            if (!b)
                continue;
            Slot slot = functionSlots[function - 1];
            // Overrides the function's slot with the box's own slot; the table holds each function
            // and choice pair once.
            for (const OwnSlot& own : ownSlots) {
                if (own.function == function && own.choice == choice)
                    slot = own.slot;
            }
            connect(b, &QCheckBox::clicked, this, slot);
        }
    }
    for (int i = 0; i < 2 * RfKitBoxes; ++i) {
        // Null RF boxes are skipped here. updateRfKitRows and rfKitClicked still walk all 2 ×
        // RfKitBoxes entries.
        if (m_rfBoxes[std::size_t(i)])
            connect(m_rfBoxes[std::size_t(i)], &QCheckBox::clicked, this, rfKitSlots[i]);
    }
}

void CRemoteStarterOptions::slotSetLanguage(int language)
{
    // A number that is no language keeps what is shown.
    if (language < English || language > Languages)
        return;
    // Stored first, because applyTexts and the helpers it calls read m_language rather than a
    // parameter.
    m_language = language;
    applyTexts();
}

void CRemoteStarterOptions::applyTexts()
{
    const int l = m_language;
    setWindowTitle(WindowTitle.in(l));
    ui->pushButton_save1->setText(SaveShortcut.in(l));
    ui->pushButton_save2->setText(Save.in(l));
    ui->pushButton_cancel1->setText(CancelShortcut.in(l));
    ui->pushButton_cancel2->setText(Cancel.in(l));
    ui->pushButton_lastConfig->setText(LastSaved.in(l));
    // Titles go to the labels named label_functionN, and choice texts go through setChoiceText, so
    // they are wrapped to the box width.
    for (const FunctionTexts& texts : Catalogue) {
        if (auto* label = findChild<QLabel*>(QStringLiteral("label_function%1").arg(texts.function)))
            label->setText(texts.title.in(l));
        for (int choice = 1; choice <= MaxChoices; ++choice) {
            const Text& text = texts.choices[choice - 1];
            // A choice with no catalogue entry has a null english pointer, and its box keeps
            // whatever text it had.
            if (QCheckBox* b = box(texts.function, choice); b && text.english)
                setChoiceText(b, text.in(l));
        }
    }
    ui->label_functionRfKits1->setText(RfKitsTitle.in(l));
    ui->label_functionRfKits2->setText(RfKitsTitle.in(l));
    // Both of these depend on the model byte and kit bytes from the last read. They run after the
    // catalogue has written its own texts for function 12 and would otherwise be overwritten by
    // it.
    updateFunction12Texts();
    updateRfKitRows();
}

void CRemoteStarterOptions::updateFunction12Texts()
{
    const int l = m_language;
    // Only b3 = 254 counts; 255 and every other value get the fifth-relay wording. m_model changes
    // only in showBlock.
    const bool noFifthRelay = m_model == COptionsGateway::ModelB3A;
    setChoiceText(box(12, 2), (noFifthRelay ? SirenOnly : SirenOnFifthRelay).in(l));
    setChoiceText(box(12, 4), (noFifthRelay ? SwapHornSiren : SirenOnly).in(l));
}

void CRemoteStarterOptions::updateRfKitRows()
{
    // Kit mask from b144: bit set means the unit supports the kit with that code.
    const quint8 supported = quint8(m_rfKit.at(0));
    // The chosen kit from b148 to b151, least significant byte first. For example, the bytes 04 00
    // 00 00 give 4.
    const quint32 chosen = quint32(quint8(m_rfKit.at(4))) | quint32(quint8(m_rfKit.at(5))) << 8 |
                           quint32(quint8(m_rfKit.at(6))) << 16 | quint32(quint8(m_rfKit.at(7))) << 24;
    for (int i = 0; i < 2 * RfKitBoxes; ++i) {
        QCheckBox* b = m_rfBoxes[std::size_t(i)];
        const int column = i % RfKitBoxes;
        // Columns 4 and up of each row carry no kit. They are blanked, unchecked and disabled, so
        // the two rows hold eight kits, four per row.
        if (column >= 4) {
            setChoiceText(b, QString());
            b->setChecked(false);
            b->setEnabled(false);
            continue;
        }
        // Kit index is row × 4 + column. For example, box 8 (row 2, column 3) is kit 6.
        const int kit = (i / RfKitBoxes) * 4 + column;
        const quint8 code = RfKitCodes[std::size_t(kit)];
        const bool isSupported = (supported & code) != 0;
        b->setEnabled(isSupported);
        setChoiceText(b, (isSupported ? RfKitNames[kit] : NotAvailable).in(m_language));
        // A box is checked only when the chosen value equals its code exactly, so a value with two
        // kit bits, or any bit in b149 to b151 past the code, checks no box.
        b->setChecked(chosen == code);
    }
}

void CRemoteStarterOptions::applyChoiceLook()
{
    // The boxes that make up a row's one choice look like radio buttons; a box for an extra bit, checked on
    // its own, keeps the look of a check box. The RF kit is one choice too.
    for (int function = 1; function <= FunctionCount; ++function) {
        for (int choice = 1; choice <= MaxChoices; ++choice) {
            // A box gets the radio look when its function has a value and its bit is not an extra
            // bit. Functions 1, 5 and 23, and the extra-bit boxes (such as function 7's fourth),
            // keep the check-box look.
            if (QCheckBox* b = box(function, choice))
                CChoiceStyle::setExclusive(b, hasValue(function) && !(extraBits(function) & choiceBit(choice)),
                                           m_choiceStyle);
        }
    }
    // All RF boxes take the radio look, since rfKitClicked keeps exactly one checked.
    for (QCheckBox* b : m_rfBoxes)
        CChoiceStyle::setExclusive(b, true, m_choiceStyle);
}

void CRemoteStarterOptions::setChoiceText(QCheckBox* b, const QString& text)
{
    // Keeps the unwrapped text, so every refit after a change of width or font starts again from
    // the original words.
    b->setProperty(ChoiceTextProperty, text);
    fitChoiceText(b);
}

void CRemoteStarterOptions::fitChoiceText(QCheckBox* b)
{
    // The box's width is fixed; what its indicator, spacing and margins leave is the text's, as the box itself
    // measures it. A longer line breaks rather than being cut off.
    const QLatin1String probe("x");
    b->setText(probe);
    const int besideText =
        b->sizeHint().width() - b->fontMetrics().boundingRect(QRect(), Qt::TextShowMnemonic, probe).width();
    const QString text = b->property(ChoiceTextProperty).toString();
    // maximumWidth is the fixed width set by applyChoiceStyle. The text is wrapped before it is
    // escaped, and fitted measures each line in its escaped form.
    b->setText(boxText(fitted(text, b->fontMetrics(), b->maximumWidth() - besideText)));
}

void CRemoteStarterOptions::setDisplayResolution(int dpi)
{
    // Only the density check in applyChoiceStyle uses the value.
    m_dpi = dpi;
    applyChoiceStyle();
}

void CRemoteStarterOptions::applyChoiceStyle()
{
    // Above 96 dpi the boxes get an 8-point font and a width of 240 px; at 96 dpi or less they get
    // a 10-point font and 180 px.
    const bool dense = m_dpi > 96;
    auto style = [this, dense](QCheckBox* b) {
        if (!b)
            return;
        QFont font = b->font();
        font.setPointSize(dense ? 8 : 10);
        b->setFont(font);
        b->setFixedWidth(dense ? 240 : 180);
        // Boxes that never received a choice text through setChoiceText keep their form text
        // unwrapped.
        if (b->property(ChoiceTextProperty).isValid())
            fitChoiceText(b);
    };
    // Includes the unused slot 0 of m_boxes, whose null entries the lambda skips.
    for (const auto& boxes : m_boxes) {
        for (QCheckBox* b : boxes)
            style(b);
    }
    for (QCheckBox* b : m_rfBoxes)
        style(b);
}

void CRemoteStarterOptions::setBusy(bool on)
{
    // requestConfig and writeConfig both refuse while this is set. It is set at the start of each
    // transfer and cleared when the read finishes, when the transfer ends (slotUsbState), or by
    // the constructor.
    m_busy = on;
    ui->progressBar_busy->setVisible(on);
}

// ---- showing ----

void CRemoteStarterOptions::showBlock(const QByteArray& block)
{
    // Pads a short block with zeros, so that the model byte and the eight kit bytes from b144 are
    // always in range.
    const QByteArray whole = sized(block, BlockSize);
    COptionsGateway gateway;
    gateway.setBlock(whole);
    gateway.decode();
    // The gateway's values are sized too, so showValues and formValues can rely on 39 entries.
    m_values = sized(gateway.values(), FunctionCount);
    m_model = quint8(whole.at(COptionsGateway::ModelByte));
    // Takes b144 to b151: the kit mask at index 0 and the chosen kit at indexes 4 to 7, matching
    // updateRfKitRows and writeStandard.
    m_rfKit = whole.mid(COptionsGateway::RfKitMaskByte, 8);

    // Boxes are set before the model rule hides rows or disables boxes, and the function 12 and RF
    // texts follow the m_model and m_rfKit set just above.
    showValues(m_values);
    applyModelRule(m_model);
    updateFunction12Texts();
    updateRfKitRows();
    box(20, 3)->setEnabled(false);
}

void CRemoteStarterOptions::showValues(const QByteArray& values)
{
    for (int function = 1; function <= FunctionCount; ++function) {
        if (!hasValue(function))
            continue;
        // Functions past the end of a short input show as 0, meaning no box is checked.
        const quint8 value = function <= values.size() ? quint8(values.at(function - 1)) : 0;
        for (int choice = 1; choice <= MaxChoices; ++choice) {
            if (QCheckBox* b = box(function, choice))
                b->setChecked((value & choiceBit(choice)) != 0);
        }
    }
    // Master Reset is a command and is never shown as chosen.
    box(23, 1)->setChecked(false);
    // The toggle flags follow the boxes just shown, so the first click on function 11's third or
    // fourth box acts on the state the unit holds.
    m_toggle11_3 = box(11, 3)->isChecked();
    m_toggle11_4 = box(11, 4)->isChecked();

    // What the encoder would drop is not shown either.
    if (!box(31, 1)->isChecked()) {
        uncheckAll(2);
        box(12, 1)->setChecked(false);
    }
    // Does the same as clicking function 12's second choice: clears function 2 and puts function
    // 31 back to its first choice.
    if (box(12, 2)->isChecked())
        functionTwoReleased();
}

void CRemoteStarterOptions::applyModelRule(quint8 b3)
{
    // Only b3 = 254 or 255 changes the form. Any other value leaves visibility and enabling as the
    // previous read left them.
    if (b3 != COptionsGateway::ModelB3A && b3 != COptionsGateway::ModelB3B)
        return;
    // 255 shows functions 10, 17, 27 and 28 and function 2's fifth and sixth choices, enables
    // function 15's third and function 24's second choice, disables function 31's fifth and hides
    // function 32's fourth; 254 does the reverse.
    const bool full = b3 == COptionsGateway::ModelB3B;
    for (int function : {10, 17, 27, 28})
        setRowVisible(function, full);
    box(2, 5)->setVisible(full);
    box(2, 6)->setVisible(full);
    box(15, 3)->setEnabled(full);
    box(24, 2)->setEnabled(full);
    box(31, 5)->setEnabled(!full);
    box(32, 4)->setVisible(!full);
    // Function 20's third choice is learnt on the unit, never chosen here.
    box(20, 3)->setEnabled(false);
}

QByteArray CRemoteStarterOptions::formValues() const
{
    // Starts at zero, so functions 1, 5 and 23 stay 0 in the result.
    QByteArray values(FunctionCount, '\0');
    for (int function = 1; function <= FunctionCount; ++function) {
        if (!hasValue(function))
            continue;
        quint8 value = 0;
        for (int choice = 1; choice <= MaxChoices; ++choice) {
            // Counts checked boxes whether or not they are visible or enabled, so a checked box in
            // a row hidden by the model rule still sets its bit.
            if (QCheckBox* b = box(function, choice); b && b->isChecked())
                value |= choiceBit(choice);
        }
        // Function 9's arming delays are shown, never written.
        if (function == 9)
            value &= C1 | C2 | C3;
        values[function - 1] = char(value);
    }
    return values;
}

// ---- clicks ----

void CRemoteStarterOptions::uncheckAll(int function, quint8 choices)
{
    for (int choice = 1; choice <= MaxChoices; ++choice) {
        // Clears only the boxes whose bits are in `choices`, and never checks any.
        if (QCheckBox* b = box(function, choice); b && (choices & choiceBit(choice)))
            b->setChecked(false);
    }
}

void CRemoteStarterOptions::selectOnly(int function, int choice)
{
    // The row's one choice; the boxes of extra bits keep their state.
    const quint8 extras = extraBits(function);
    for (int k = 1; k <= MaxChoices; ++k) {
        QCheckBox* b = box(function, k);
        // The chosen box is always checked, so clicking the checked box of a single-choice row
        // checks it again and the row cannot be emptied this way.
        if (b && (k == choice || !(extras & choiceBit(k))))
            b->setChecked(k == choice);
    }
}

void CRemoteStarterOptions::functionTwoReleased()
{
    // Function 2 gives way: none of its choices, and function 31 back to "no special application".
    uncheckAll(2);
    selectOnly(31, 1);
}

void CRemoteStarterOptions::pickChoice(int function, int choice)
{
    QCheckBox* b = box(function, choice);
    if (!b)
        return;
    // Extra-bit boxes keep the state the click gave them; any other box becomes the row's one
    // choice.
    if (!(extraBits(function) & choiceBit(choice)))
        selectOnly(function, choice);
    // Exclusion rules apply only when the clicked box ends up checked.
    if (b->isChecked()) {
        for (const Exclusion& e : Exclusions) {
            if (e.function == function && e.choice == choice)
                uncheckAll(function, e.clears);
        }
    }
    // Function 6: every follow-up locks the doors after the start, as "Lock after Remote-Start" does; with
    // "No" gone, or "Disarm" taken away from its place, that is what the row stands for.
    if (function == 6 && !(shownChoices(6) & (C1 | C2 | C3 | C6)))
        box(6, 3)->setChecked(true);
}

quint8 CRemoteStarterOptions::shownChoices(int function) const
{
    // The row's bits as shown, in the same layout that formValues produces, but without the
    // function 9 mask.
    quint8 bits = 0;
    for (int choice = 1; choice <= MaxChoices; ++choice) {
        if (QCheckBox* b = box(function, choice); b && b->isChecked())
            bits |= choiceBit(choice);
    }
    return bits;
}

void CRemoteStarterOptions::functionClicked(int function)
{
    int choice = 0;
    // Finds the clicked box by comparing sender() with each box. Without a matching sender, for
    // example on a direct call, choice stays 0 and nothing happens.
    for (int k = 1; k <= MaxChoices; ++k) {
        if (box(function, k) && box(function, k) == sender())
            choice = k;
    }
    if (choice == 0)
        return;

    if (function == 23) {
        // Master Reset: a command, not a setting.
        if (box(23, 1)->isChecked())
            showValues(COptionsGateway::defaultValues(formValues()));
        // Unchecked even when the click unchecked it, so the box never stays checked.
        box(23, 1)->setChecked(false);
        return;
    }

    // Row rules first, then the links between rows: functions 2, 31 and function 12's second
    // choice cannot be chosen together.
    pickChoice(function, choice);
    switch (function) {
    // Choosing function 2 puts functions 31 and 12 back to their first choices.
    case 2:
        selectOnly(31, 1);
        selectOnly(12, 1);
        break;
    case 12:
        // Only the second choice of function 12 releases function 2.
        if (choice == 2)
            functionTwoReleased();
        break;
    case 31:
        // Any choice of function 31 clears function 2 and puts function 12 back to its first
        // choice.
        selectOnly(12, 1);
        uncheckAll(2);
        break;
    default:
        break;
    }
}

void CRemoteStarterOptions::toggleFunction11(int choice)
{
    // Function 11's third and fourth boxes are extra bits, yet at most one of them is checked. The
    // flags remember the state that Qt's own toggle on click has already changed.
    const int other = choice == 3 ? 4 : 3;
    bool& mine = choice == 3 ? m_toggle11_3 : m_toggle11_4;
    bool& theirs = choice == 3 ? m_toggle11_4 : m_toggle11_3;
    // Example: with both off, a click on box 3 checks it and unchecks box 4; a second click on box
    // 3 unchecks it, and a click on box 4 instead moves the check there.
    if (!mine) {
        box(11, choice)->setChecked(true);
        box(11, other)->setChecked(false);
        mine = true;
        theirs = false;
    } else {
        box(11, choice)->setChecked(false);
        mine = false;
    }
}

void CRemoteStarterOptions::choiceOfFunction25(int choice)
{
    QCheckBox* b = box(25, choice);
    if (!b)
        return;
    // Reads the state the click gave the box, before uncheckAll clears it.
    const bool on = b->isChecked();
    uncheckAll(25);
    // At most one box in function 25 is checked, and the row may be empty. Checking one also
    // unchecks function 34's first two choices, the pulse lengths.
    if (on) {
        b->setChecked(true);
        uncheckAll(34, C1 | C2);
    }
}

void CRemoteStarterOptions::choiceOfFunction27(int choice)
{
    QCheckBox* b = box(27, choice);
    if (!b)
        return;
    // At most one box of function 27 is checked, and clicking the checked box leaves the row
    // empty; no other row is touched.
    const bool on = b->isChecked();
    uncheckAll(27);
    b->setChecked(on);
}

void CRemoteStarterOptions::choiceOfFunction34(int choice)
{
    // C1 or C2 checked: it alone in function 34, its extra choices C3 and C4 included, and none of function 25.
    QCheckBox* b = box(34, choice);
    // Unchecking C1 or C2 changes nothing else.
    if (!b || !b->isChecked())
        return;
    // Example: for choice 1 the mask is ~0x20 = 0xDF, which unchecks boxes 2 to 6 of function 34.
    uncheckAll(34, quint8(~choiceBit(choice)));
    uncheckAll(25);
}

void CRemoteStarterOptions::rfKitClicked(int index)
{
    QCheckBox* clicked = m_rfBoxes[std::size_t(index)];
    const int column = index % RfKitBoxes;
    // Blank columns, 4 and up, carry no kit and are ignored.
    if (!clicked || column >= 4)
        return;
    // Exactly the clicked box ends up checked, even if the click had just unchecked it.
    for (QCheckBox* b : m_rfBoxes)
        b->setChecked(b == clicked);
    // Only b148 is set; b149 to b151 keep what the read gave, and writeStandard passes all four
    // bytes to the gateway.
    m_rfKit[4] = char(RfKitCodes[std::size_t((index / RfKitBoxes) * 4 + column)]);
}

// Every row's default handler passes its number to functionClicked, which finds the choice from
// sender().
void CRemoteStarterOptions::slotFunction1() { functionClicked(1); }
void CRemoteStarterOptions::slotFunction2() { functionClicked(2); }
void CRemoteStarterOptions::slotFunction3() { functionClicked(3); }
void CRemoteStarterOptions::slotFunction4() { functionClicked(4); }
void CRemoteStarterOptions::slotFunction5() { functionClicked(5); }
void CRemoteStarterOptions::slotFunction6() { functionClicked(6); }
void CRemoteStarterOptions::slotFunction7() { functionClicked(7); }
void CRemoteStarterOptions::slotFunction8() { functionClicked(8); }
void CRemoteStarterOptions::slotFunction9() { functionClicked(9); }
void CRemoteStarterOptions::slotFunction10() { functionClicked(10); }
void CRemoteStarterOptions::slotFunction11() { functionClicked(11); }
void CRemoteStarterOptions::slotFunction12() { functionClicked(12); }
void CRemoteStarterOptions::slotFunction13() { functionClicked(13); }
void CRemoteStarterOptions::slotFunction14() { functionClicked(14); }
void CRemoteStarterOptions::slotFunction15() { functionClicked(15); }
void CRemoteStarterOptions::slotFunction16() { functionClicked(16); }
void CRemoteStarterOptions::slotFunction17() { functionClicked(17); }
void CRemoteStarterOptions::slotFunction18() { functionClicked(18); }
void CRemoteStarterOptions::slotFunction19() { functionClicked(19); }
void CRemoteStarterOptions::slotFunction20() { functionClicked(20); }
void CRemoteStarterOptions::slotFunction21() { functionClicked(21); }
void CRemoteStarterOptions::slotFunction22() { functionClicked(22); }
void CRemoteStarterOptions::slotFunction23() { functionClicked(23); }
void CRemoteStarterOptions::slotFunction24() { functionClicked(24); }
void CRemoteStarterOptions::slotFunction25() { functionClicked(25); }
void CRemoteStarterOptions::slotFunction26() { functionClicked(26); }
void CRemoteStarterOptions::slotFunction27() { functionClicked(27); }
void CRemoteStarterOptions::slotFunction28() { functionClicked(28); }
void CRemoteStarterOptions::slotFunction29() { functionClicked(29); }
void CRemoteStarterOptions::slotFunction30() { functionClicked(30); }
void CRemoteStarterOptions::slotFunction31() { functionClicked(31); }
void CRemoteStarterOptions::slotFunction32() { functionClicked(32); }
void CRemoteStarterOptions::slotFunction33() { functionClicked(33); }
void CRemoteStarterOptions::slotFunction34() { functionClicked(34); }
void CRemoteStarterOptions::slotFunction35() { functionClicked(35); }
void CRemoteStarterOptions::slotFunction36() { functionClicked(36); }
void CRemoteStarterOptions::slotFunction37() { functionClicked(37); }
void CRemoteStarterOptions::slotFunction38() { functionClicked(38); }
void CRemoteStarterOptions::slotFunction39() { functionClicked(39); }
// Function 11's third and fourth boxes share the toggle logic and bypass functionClicked, so no
// exclusion rules or row selection apply to them.
void CRemoteStarterOptions::slotFunction11_3() { toggleFunction11(3); }
void CRemoteStarterOptions::slotFunction11_4() { toggleFunction11(4); }
void CRemoteStarterOptions::slotFunction25_1() { choiceOfFunction25(1); }
void CRemoteStarterOptions::slotFunction25_2() { choiceOfFunction25(2); }
void CRemoteStarterOptions::slotFunction25_3() { choiceOfFunction25(3); }
void CRemoteStarterOptions::slotFunction25_4() { choiceOfFunction25(4); }
void CRemoteStarterOptions::slotFunction25_5() { choiceOfFunction25(5); }
void CRemoteStarterOptions::slotFunction25_6() { choiceOfFunction25(6); }
void CRemoteStarterOptions::slotFunction27_1() { choiceOfFunction27(1); }
void CRemoteStarterOptions::slotFunction27_2() { choiceOfFunction27(2); }
void CRemoteStarterOptions::slotFunction27_3() { choiceOfFunction27(3); }
void CRemoteStarterOptions::slotFunction27_4() { choiceOfFunction27(4); }
void CRemoteStarterOptions::slotFunction27_5() { choiceOfFunction27(5); }
void CRemoteStarterOptions::slotFunction27_6() { choiceOfFunction27(6); }
// Calling pickChoice directly gives the same result as functionClicked(32) or (34), since neither
// function has a rule between rows.
void CRemoteStarterOptions::slotFunction32_3() { pickChoice(32, 3); }
void CRemoteStarterOptions::slotFunction32_4() { pickChoice(32, 4); }
void CRemoteStarterOptions::slotFunction32_5() { pickChoice(32, 5); }
void CRemoteStarterOptions::slotFunction34_1() { choiceOfFunction34(1); }
void CRemoteStarterOptions::slotFunction34_2() { choiceOfFunction34(2); }
void CRemoteStarterOptions::slotFunction34_3() { pickChoice(34, 3); }
// Indexes 0 to 11 follow the constructor's mapping: row = index / RfKitBoxes + 1 and column =
// index % RfKitBoxes + 1.
void CRemoteStarterOptions::slotFunctionRfKit1_1() { rfKitClicked(0); }
void CRemoteStarterOptions::slotFunctionRfKit1_2() { rfKitClicked(1); }
void CRemoteStarterOptions::slotFunctionRfKit1_3() { rfKitClicked(2); }
void CRemoteStarterOptions::slotFunctionRfKit1_4() { rfKitClicked(3); }
void CRemoteStarterOptions::slotFunctionRfKit1_5() { rfKitClicked(4); }
void CRemoteStarterOptions::slotFunctionRfKit1_6() { rfKitClicked(5); }
void CRemoteStarterOptions::slotFunctionRfKit2_1() { rfKitClicked(6); }
void CRemoteStarterOptions::slotFunctionRfKit2_2() { rfKitClicked(7); }
void CRemoteStarterOptions::slotFunctionRfKit2_3() { rfKitClicked(8); }
void CRemoteStarterOptions::slotFunctionRfKit2_4() { rfKitClicked(9); }
void CRemoteStarterOptions::slotFunctionRfKit2_5() { rfKitClicked(10); }
void CRemoteStarterOptions::slotFunctionRfKit2_6() { rfKitClicked(11); }

// ---- hover highlight ----

void CRemoteStarterOptions::setMonitoring(bool on)
{
    if (on) {
        // Polls every HoverInterval milliseconds; the timer's state is also the answer of
        // isMonitoring.
        m_hoverTimer->start();
        return;
    }
    m_hoverTimer->stop();
    if (m_hoverRow) {
        // An empty palette sets no colours of its own, so the row goes back to the look it
        // inherits.
        m_hoverRow->setPalette(QPalette());
        m_hoverRow = nullptr;
    }
}

bool CRemoteStarterOptions::isMonitoring() const
{
    return m_hoverTimer->isActive();
}

void CRemoteStarterOptions::slotTimerMouseTimeout()
{
    // Slot 0 of m_rows is null and is skipped by the check below, as are hidden rows.
    QList<QFrame*> rows(m_rows.begin(), m_rows.end());
    rows << ui->frame_functionRfKits1 << ui->frame_functionRfKits2;
    const QPoint pointer = QCursor::pos();
    QFrame* under = nullptr;
    for (QFrame* frame : rows) {
        // Compares the cursor in each frame's own coordinates; if frames overlap, the last one
        // listed wins.
        if (frame && frame->isVisible() && frame->rect().contains(frame->mapFromGlobal(pointer)))
            under = frame;
    }
    // No palette change while the cursor stays over the same row, or over none.
    if (under == m_hoverRow)
        return;
    if (m_hoverRow)
        m_hoverRow->setPalette(QPalette());
    m_hoverRow = under;
    if (!under)
        return;
    // A light tint of the highlight colour over the normal background.
    const QPalette normal = palette();
    const QColor base = normal.color(QPalette::Window);
    const QColor tint = normal.color(QPalette::Highlight);
    // Each colour channel is 82 % background and 18 % highlight. For example, white over a
    // highlight of (0, 0.47, 0.84) gives about (0.82, 0.905, 0.971).
    constexpr double share = 0.18;
    QPalette lit = normal;
    lit.setColor(QPalette::Window, QColor::fromRgbF(float(base.redF() * (1 - share) + tint.redF() * share),
                                                    float(base.greenF() * (1 - share) + tint.greenF() * share),
                                                    float(base.blueF() * (1 - share) + tint.blueF() * share)));
    under->setPalette(lit);
}

void CRemoteStarterOptions::showEvent(QShowEvent* event)
{
    // Runs after the base show, so screen() and the frame geometry refer to where the window
    // actually appears.
    QDialog::showEvent(event);
    fitToScreen();
}

void CRemoteStarterOptions::fitToScreen()
{
    const QScreen* shownOn = screen();
    if (!shownOn)
        return;
    const QRect available = shownOn->availableGeometry();
    // The window manager's frame once it is known; before the first showing, room for a title bar.
    QSize frame = frameGeometry().size() - size();
    if (frame.isNull())
        frame = QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    // Shrinks the client area so that client plus frame fits the screen's available area; it never
    // grows.
    resize(size().boundedTo(available.size() - frame));
    const QRect outer(frameGeometry().topLeft(), size() + frame);
    // Clamps the outer rectangle into the available area; right() is inclusive, hence the + 1.
    // Example: 1920 px available and an outer width of 1000 at x = 1500 gives x = 920.
    const int x = qBound(available.left(), outer.left(), available.right() + 1 - outer.width());
    const int y = qBound(available.top(), outer.top(), available.bottom() + 1 - outer.height());
    // For a top-level window, move() places the frame's top-left corner, the same corner clamped
    // above.
    if (QPoint(x, y) != outer.topLeft())
        move(x, y);
}

void CRemoteStarterOptions::slotClose()
{
    // Stops the hover timer and restores the lit row before closing.
    setMonitoring(false);
    close();
}

void CRemoteStarterOptions::closeEvent(QCloseEvent* event)
{
    // Also covers closing through the title bar and the close() in slotUsbState.
    setMonitoring(false);
    QDialog::closeEvent(event);
}

// ---- reading ----

bool CRemoteStarterOptions::isExtendedLayout() const
{
    // m_unitType comes from the identity passed to the last requestConfig and is 0 before any
    // read, so the standard layout applies until then.
    return m_unitType == 50 || m_unitType >= 64;
}

void CRemoteStarterOptions::requestConfig(const QByteArray& identity)
{
    // A read is not queued behind a running transfer; it is dropped with a warning.
    if (m_busy) {
        qCWarning(lcRemoteStarterOptions, "configuration read refused: a transfer with the unit is under way");
        return;
    }
    // The first two identity bytes, most significant first. For example, 00 40 gives 64, which is
    // the extended layout; an identity shorter than two bytes gives 0.
    m_unitType = identity.size() >= 2 ? quint16(quint8(identity.at(0)) << 8 | quint8(identity.at(1))) : 0;
    // Clears the text and chunk count from any earlier read before the first chunk of this one
    // arrives.
    m_receivedText.clear();
    m_chunkCount = 0;
    startRead();
}

void CRemoteStarterOptions::startRead()
{
    if (!m_exchange)
        return;
    // Set before the command is queued, so a second request or a write that comes in meanwhile is
    // refused.
    setBusy(true);
    // The call runs in the exchange's thread via the event loop. The lambda captures the exchange
    // and checks it again there, in case it no longer exists by then.
    QMetaObject::invokeMethod(m_exchange, [exchange = m_exchange] {
        if (exchange)
            exchange->sendUnitCommand(CDataExchange::ReadBlock);
    }, Qt::QueuedConnection);
}

void CRemoteStarterOptions::slotUnitData(const QString& text, int more)
{
    // Chunks are joined with ", " between them. A nonzero `more` means more chunks follow, so the
    // text is not deciphered yet.
    m_receivedText += text;
    ++m_chunkCount;
    if (more != 0) {
        m_receivedText += QStringLiteral(", ");
        return;
    }
    // Replaces the cipher of any earlier read; the writes use this object to set words and
    // encipher them.
    m_cipher = std::make_unique<CEepromEncryption>(m_chunkCount, m_receivedText);
    m_cipher->decryptBlocks();

    if (isExtendedLayout()) {
        // The standard block is dropped, so writeStandard is refused after an extended read.
        m_readBlock.clear();
        QByteArray block;
        QByteArray copy;
        // Reads from the place that writeExtended writes to, which the messages call 0x200; if
        // nothing is there, the counts become 0 and writes are refused.
        if (!m_cipher->getBytes(block, BlockSize, 128)) {
            qCWarning(lcRemoteStarterOptions, "the unit's memory (%d blocks) holds no settings block at 0x200",
                      m_chunkCount);
            block.clear();
        } else if (quint8(block.at(0)) == 0xFF && quint8(block.at(1)) == 0xFF && m_cipher->getBytes(copy, BlockSize, 64)) {
            block = copy;
        }
        m_extendedBlock = block;
        for (std::size_t s = 0; s < m_counts.size(); ++s) {
            // Each section's count is the byte at its start, capped at the section's limit, so a
            // larger byte cannot reach past the section.
            const int count = block.isEmpty() ? 0 : quint8(block.at(SectionStart[s]));
            m_counts[s] = qMin(count, SectionLimit[s]);
        }
    } else {
        m_extendedBlock.clear();
        m_counts = {};
        QByteArray block;
        // If the block cannot be taken, the form and m_readBlock keep what they held from before.
        if (m_cipher->getBytes(block, BlockSize, 0)) {
            m_readBlock = block;
            showBlock(block);
        }
    }
    // Busy is cleared and the finished signal is sent even when no block could be taken.
    setBusy(false);
    checkLastSaved();
    emit emitRequestOptionFinished();
}

QByteArray CRemoteStarterOptions::currentValues() const
{
    // Extended: the whole block as read or last written, count bytes included. Standard: the 39
    // values last decoded or encoded, not unsaved changes in the form.
    return isExtendedLayout() ? m_extendedBlock : m_values;
}

// ---- writing ----

void CRemoteStarterOptions::slotSaveOptions()
{
    // While set, the end of the transfer closes the dialog.
    m_saving = true;
    // The buttons come back in refuseWrite or slotUsbState.
    ui->pushButton_save1->setEnabled(false);
    ui->pushButton_save2->setEnabled(false);
    // The form shows the standard layout only. An extended unit's block is written back as it was read (its
    // counted bytes, as the page's text carries them), never overwritten with the form's values.
    writeConfig(isExtendedLayout() ? m_extendedBlock.mid(1) : formValues());
}

void CRemoteStarterOptions::setConfigFromText(const QString& text)
{
    // A text from optionText or the same shape goes straight to the unit; in the standard layout
    // only its first 39 entries count.
    writeConfig(bytesFromText(text));
}

void CRemoteStarterOptions::writeConfig(const QByteArray& valuesOrBytes)
{
    // The layout is not chosen yet, and the form is left as it is.
    if (m_busy) {
        refuseWrite(QStringLiteral("a transfer with the unit is under way"));
        return;
    }
    // Which path runs depends on the unit type from the last read, not on the bytes given.
    if (isExtendedLayout())
        writeExtended(valuesOrBytes);
    else
        writeStandard(valuesOrBytes);
}

void CRemoteStarterOptions::refuseWrite(const QString& why)
{
    // Logged but not shown to the user.
    qCWarning(lcRemoteStarterOptions, "configuration write refused: %s; nothing was sent", qPrintable(why));
    // The dialog stays open and the save buttons come back, since no transfer will end and do this
    // in slotUsbState.
    m_saving = false;
    ui->pushButton_save1->setEnabled(true);
    ui->pushButton_save2->setEnabled(true);
    // Whoever paused the device monitoring for this write gets it back.
    emit emitSetMonitoringTimer(true);
}

void CRemoteStarterOptions::writeStandard(const QByteArray& values)
{
    // The values are applied to the block the unit holds: without it there is nothing to apply them to.
    if (!m_cipher || m_readBlock.size() != BlockSize) {
        refuseWrite(QStringLiteral("no configuration block has been read"));
        return;
    }
    COptionsGateway gateway;
    // The read block is the base, so bytes that the values do not cover keep what the unit holds.
    gateway.setBlock(m_readBlock);
    // The four chosen-kit bytes, b148 to b151, which may have been changed by rfKitClicked.
    gateway.setRfKit(m_rfKit.mid(4, 4));
    gateway.setValues(sized(values, FunctionCount));
    // encode also adjusts the values, so m_values takes the adjusted ones rather than the form's.
    gateway.encode();
    m_values = sized(gateway.values(), FunctionCount);
    const QByteArray block = sized(gateway.block(), BlockSize);

    // Puts the block into the cipher's memory image. The text sent next is enciphered from that
    // image, not from `block`.
    if (!m_cipher->setWords(block)) {
        refuseWrite(QStringLiteral("the block does not fit the unit's memory"));
        return;
    }
    // The last-saved file gets the block once the unit holds it (slotSendingCompleted), not before.
    m_lastSavedDue = block;
    // Enciphers BlockWords words from word 0 and names address 0x00 for the exchange.
    sendWrite(withoutBrackets(m_cipher->encryptWordsAt(CEepromEncryption::BlockWords, 0)), QStringLiteral("0x00"));
}

void CRemoteStarterOptions::writeExtended(const QByteArray& bytes)
{
    if (!m_cipher || m_extendedBlock.size() != BlockSize) {
        refuseWrite(QStringLiteral("no settings block has been read"));
        return;
    }
    // Clears any due standard block, so this write cannot put a block into the last-saved file.
    m_lastSavedDue.clear(); // the file keeps standard blocks only
    QByteArray block = m_extendedBlock;
    // For a section starting at byte S with a count of 3, block bytes S + 1 to S + 3 take entries
    // S to S + 2. Missing entries become 0; count bytes and bytes past the counts keep their read
    // values.
    for (std::size_t s = 0; s < m_counts.size(); ++s) {
        for (int i = 0; i < m_counts[s]; ++i) {
            const int in = SectionStart[s] + i;
            block[SectionStart[s] + 1 + i] = in < bytes.size() ? bytes.at(in) : '\0';
        }
    }
    constexpr int ExtendedWord = 128;
    // 128 words × 4 = byte 512 = 0x200, the same place as the address string below.
    if (!m_cipher->setWordsAt(block, ExtendedWord * 4)) {
        refuseWrite(QStringLiteral("the unit's memory holds no settings block at 0x200"));
        return;
    }
    // The held block is updated before the unit confirms, so currentValues returns the sent block
    // even if the write then fails.
    m_extendedBlock = block;
    sendWrite(withoutBrackets(m_cipher->encryptWordsAt(CEepromEncryption::BlockWords, ExtendedWord)),
              QStringLiteral("0x200"));
}

void CRemoteStarterOptions::sendWrite(const QString& text, const QString& address)
{
    if (!m_exchange)
        return;
    setBusy(true);
    // Lets slotUsbState tell the end of a write from the end of a read.
    m_writing = true;
    // Sent with 1 here and with 0 from slotUsbState once the transfer ends.
    emit emitIsSavingOptions(1);
    // Device monitoring would only slow the write down (it shares the bus); it resumes on the write's end.
    emit emitSetMonitoringTimer(false);
    // UniqueConnection keeps repeated writes from stacking connections; both end handlers
    // disconnect it again.
    connect(m_exchange, &CDataExchange::emitSendingCompleted, this, &CRemoteStarterOptions::slotSendingCompleted,
            Qt::UniqueConnection);
    QMetaObject::invokeMethod(m_exchange, [exchange = m_exchange, text, address] {
        if (exchange)
            exchange->slotRequestRewriteEeprom(text, address);
    }, Qt::QueuedConnection);
}

void CRemoteStarterOptions::slotSendingCompleted()
{
    // Disconnected first, so each write reports completion at most once.
    if (m_exchange)
        disconnect(m_exchange, &CDataExchange::emitSendingCompleted, this, &CRemoteStarterOptions::slotSendingCompleted);
    // Every page went out and read back equal, and the unit confirmed the last one: the block is the unit's
    // now, and the last saved, before anyone hears that the save is done.
    if (const QByteArray block = std::exchange(m_lastSavedDue, QByteArray()); !block.isEmpty()) {
        saveLastSaved(block);
        checkLastSaved();
    }
    emit emitSaveOptionsFinished();
}

void CRemoteStarterOptions::slotUsbState(CDataExchange::DataState state)
{
    // Every state ends the transfer: state 5 a completed write, the others a failure.
    qCInfo(lcRemoteStarterOptions, "unit transfer ended with state %d", int(state));
    // Any end of transfer also drops a pending completion connection.
    if (m_exchange)
        disconnect(m_exchange, &CDataExchange::emitSendingCompleted, this, &CRemoteStarterOptions::slotSendingCompleted);
    const bool wasWriting = m_writing;
    m_writing = false;
    // Clears the block that was due for the file, so a write that ended without
    // slotSendingCompleted leaves the file unchanged.
    m_lastSavedDue.clear(); // a write that failed leaves the last-saved file as it was
    setBusy(false);
    ui->pushButton_save1->setEnabled(true);
    ui->pushButton_save2->setEnabled(true);
    // After a save, the dialog closes whatever state the transfer ended in; closing also stops the
    // hover timer.
    if (m_saving)
        close();
    m_saving = false;
    // Only a write that sendWrite started reports that saving has stopped; the end of a read does
    // not.
    if (wasWriting)
        emit emitIsSavingOptions(0);
    // Sent at the end of every transfer, read or write, to undo the pause sendWrite asked for.
    emit emitSetMonitoringTimer(true);
}

// ---- option texts ----

QString CRemoteStarterOptions::optionText(const QByteArray& values, bool extended, const std::array<int, 3>& counts)
{
    QString text;
    // Every entry, the last included, is followed by ", ". For example, 0x20 and 0x08 give "32, 8,
    // ".
    auto entry = [&text](int value) { text += QString::number(value) + QStringLiteral(", "); };
    // Bytes past the end of the input read as 0.
    auto byteAt = [&values](int at) { return at < values.size() ? int(quint8(values.at(at))) : 0; };
    if (!extended) {
        // Standard layout: exactly 39 entries, one per function.
        for (int i = 0; i < FunctionCount; ++i)
            entry(byteAt(i));
        return text;
    }
    for (std::size_t s = 0; s < counts.size(); ++s) {
        // The count is kept between 0 and the section's limit, as in slotUnitData.
        const int count = qBound(0, counts[s], SectionLimit[s]);
        // Count bytes themselves are never listed; entries start at the byte after each section's
        // start.
        for (int i = 0; i < count; ++i)
            entry(byteAt(SectionStart[s] + 1 + i));
        // Sections A and B fill 30 entries each, so that entry k always stands for block byte k + 1.
        if (s + 1 < counts.size()) {
            // Only the sections before the last are padded; the last one ends the text at its own
            // count.
            for (int i = count; i < SectionEntries; ++i)
                entry(0);
        }
    }
    return text;
}

QByteArray CRemoteStarterOptions::bytesFromText(const QString& text)
{
    // Bytes that no entry fills stay 0.
    QByteArray bytes(BlockSize, '\0');
    int next = 0;
    // The trailing ", " that optionText writes leaves an empty last entry, which the check below
    // skips.
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString& entry : entries) {
        const QString number = entry.trimmed();
        // An empty entry takes no place: "1,,2" gives the bytes 1 and 2 next to each other.
        if (number.isEmpty())
            continue;
        // Entries past the 256th are ignored.
        if (next >= BlockSize)
            break;
        // An entry that is no number stands for 0, so that the entries after it keep their places.
        bytes[next++] = char(number.toInt() & 0xFF);
    }
    return bytes;
}

// ---- last-saved file ----

QString CRemoteStarterOptions::lastSavedPath() const
{
    // With no working folder, every last-saved operation finds or writes nothing.
    if (m_workingFolder.isEmpty())
        return QString();
    return QDir(m_workingFolder).filePath(LastSavedFileName);
}

QString CRemoteStarterOptions::lastSavedLine(const QByteArray& block)
{
    // Raw cipher blocks, not the cipher's text form: that one stops at a zero byte and trims blanks.
    const CTextCipher cipher;
    // The block is padded to 256 bytes, so every slice is a full cipher block.
    const QByteArray plain = sized(block, BlockSize);
    QByteArray hex;
    // Each slice of BlockBytes bytes becomes 2 × BlockBytes hex digits, the slice length
    // blockFromLastSaved reads back.
    for (int at = 0; at < BlockSize; at += CTextCipher::BlockBytes)
        hex += cipher.encryptBlock(plain.mid(at, CTextCipher::BlockBytes)).toHex();
    // One line: the marker, a blank, the hex digits and a newline.
    return LastSavedMarker + QLatin1Char(' ') + QString::fromLatin1(hex) + QLatin1Char('\n');
}

QByteArray CRemoteStarterOptions::blockFromLastSaved(const QString& fileText)
{
    const QStringList lines = fileText.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Only the first line holding the marker is read; any later lines are ignored.
        if (!line.contains(LastSavedMarker))
            continue;
        QString hex = line;
        // Takes out the marker, the blanks and line ends, leaving only the digits.
        hex.remove(LastSavedMarker).remove(QLatin1Char(' ')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        const CTextCipher cipher;
        QByteArray block;
        constexpr int Digits = 2 * CTextCipher::BlockBytes;
        // Every whole slice of 64 digits counts; a short line gives the bytes it holds, the rest 0.
        for (int at = 0; at + Digits <= hex.size() && block.size() < BlockSize; at += Digits) {
            const QByteArray enciphered = QByteArray::fromHex(hex.mid(at, Digits).toLatin1());
            const QByteArray plain = cipher.decryptBlock(enciphered);
            if (plain.size() != CTextCipher::BlockBytes)
                return QByteArray(); // not hexadecimal: the line is damaged
            block += plain;
        }
        // No whole slice gives an empty block, which slotLoadLastConfig reports as damaged; a
        // short block is padded with zeros.
        return block.isEmpty() ? QByteArray() : sized(block, BlockSize);
    }
    return QByteArray();
}

bool CRemoteStarterOptions::saveLastSaved(const QByteArray& block)
{
    const QString path = lastSavedPath();
    // The working folder is not created here: without it nothing is written and the call returns
    // false.
    if (path.isEmpty() || !QDir(m_workingFolder).exists())
        return false;
    return writeLastSaved(path, block);
}

bool CRemoteStarterOptions::writeLastSaved(const QString& path, const QByteArray& block)
{
    // The whole file is this one line, so each save replaces the previous block.
    const QByteArray text = lastSavedLine(block).toUtf8();
    // Written beside the old file and renamed over it: a failed write leaves the old one whole.
    QString why;
    const bool ok = PrivateFile::write(path, text, &why);
    if (!ok)
        qCWarning(lcRemoteStarterOptions, "last-saved configuration not written to %s: %s", qPrintable(path), qPrintable(why));
    return ok;
}

bool CRemoteStarterOptions::checkLastSaved()
{
    bool found = false;
    const QString path = lastSavedPath();
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // Reads line by line and stops at the first line with the marker.
        while (!found && !file.atEnd())
            found = QString::fromUtf8(file.readLine()).contains(LastSavedMarker);
    }
    // Keeps the "Last saved" button in step with the file; it runs at construction, after each
    // read, after each file write and before each load.
    ui->pushButton_lastConfig->setVisible(found);
    return found;
}

void CRemoteStarterOptions::slotLoadLastConfig()
{
    // Also hides the button if the file has gone since it was last checked.
    if (!checkLastSaved())
        return;
    QFile file(lastSavedPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray block = blockFromLastSaved(QString::fromUtf8(file.readAll()));
    // A damaged file changes nothing in the form.
    if (block.isEmpty()) {
        qCWarning(lcRemoteStarterOptions, "the last-saved configuration in %s is damaged", qPrintable(lastSavedPath()));
        return;
    }
    // The file holds a standard block; an extended unit has nothing to show it in.
    if (!isExtendedLayout())
        showBlock(block);
}

QByteArray CRemoteStarterOptions::lastSavedValues()
{
    // Extended units get their read block back unchanged; standard units get the file's values, or
    // the held ones when there is no usable file.
    slotLoadLastConfig();
    return currentValues();
}
