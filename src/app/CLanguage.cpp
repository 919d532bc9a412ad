/*
 * Holds every translated text in one constant table, one row per key and one column per language,
 * and returns a key's string in the current language. Two compile-time checks tie the table to the
 * Key enum, so rawText() can find a row by casting the key to an index with no search. A fixed set
 * of option labels is padded with blanks to a per-language width computed once from the table
 * itself. Button image paths come from a second, smaller table that has no Chinese row, and
 * indexForLocale() maps a system locale to a language index.
 */
#include "CLanguage.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {
using K = CLanguage::Key;

// Number of text columns in each row; language index n reads column n - 1, so this has to match
// the languages from English to Chinese.
constexpr int LanguageCount = 4;

// One row per key, in the order of the Key enum; the texts are UTF-8, English, French, Russian, Chinese.
struct Row
{
    // Read only by rowsFollowKeys() to prove at compile time that each row sits at its key's
    // index; lookups never read it.
    K key;
    // Columns 0 to 3 serve language indexes 1 to 4; each entry is a UTF-8 literal that rawText()
    // converts on every call.
    const char* text[LanguageCount];
};

// clang-format off
constexpr Row Table[] = {
    {K::msgNotAvailable, {"N/A", "N/A", "Н/Д", "不可用"}},
    {K::msgFirmwareLabel, {"Firmware:", "Firmware:", "Прошивка:", "固件："}},
    {K::msgHardwareLabel, {"Hardware:", "Hardware:", "Аппаратная версия:", "硬件："}},
    {K::msgFirmwareSelectedLabel, {"Firmware Selected:", "Firmware selectionné:", "Выбранная прошивка:", "已选固件："}},
    {K::msgUnitConnected, {"Unit Connected", "Unité Branchée", "Блок подключён", "模块已连接"}},
    {K::msgUnitDisconnected, {"Unit Disconnected", "Unité Debranchée", "Блок отключён", "模块已断开"}},
    {K::msgDeviceFound, {"Device Found", "Dispositif Trouvé", "Устройство найдено", "已找到设备"}},
    {K::msgDeviceNotFound, {" Device Not Found", " Dispositif Non Trouvé", " Устройство не найдено", " 未找到设备"}},
    {K::msgWarnUnitNotConnected,
     {"WARNING: Unit is not connected.", "ATT: Unité pas branchée.", "ВНИМАНИЕ: блок не подключён.",
      "警告：模块未连接。"}},
    {K::msgFirmwareReady,
     {"Firmware ready, click the Flash button to upgrade the unit.",
      "Firmware prêt, cliquez sur le bouton Flash pour la mise à jour.",
      "Прошивка готова, нажмите кнопку «Прошить», чтобы обновить блок.",
      "固件已就绪，请点击“烧录”按钮升级模块。"}},
    {K::msgWarnNotUnplugged,
     {"WARNING: The unit was not unplugged after last upgrade.",
      "ATT: L'unité n'a pas été débranchée lors de la dernière mise à jour.",
      "ВНИМАНИЕ: после последнего обновления блок не был отключён.",
      "警告：上次升级后未拔下模块。"}},
    {K::msgContactingServer,
     {"Contacting Server ...", "Communication avec le serveur, attendre SVP ...", "Соединение с сервером ...",
      "正在连接服务器 ..."}},
    {K::msgFlashing, {"Flashing...", "Flashing...", "Прошивка...", "正在烧录..."}},
    {K::msgCrcError, {"Crc Error", "Erreur crc", "Ошибка CRC", "CRC 错误"}},
    {K::msgUnitLabel, {"Unit:", "Unité:", "Блок:", "模块："}},
    {K::menuFile, {"&File", "&Fichier", "&Файл", "文件(&F)"}},
    {K::menuLogin, {"Login", "Connecter", "Вход", "登录"}},
    {K::menuQuit, {"Quit", "Quitter", "Выход", "退出"}},
    {K::langNameEnglish, {"English", "English", "English", "English"}},
    {K::langNameFrench, {"Français", "Français", "Français", "Français"}},
    {K::langNameRussian, {"Русский", "Русский", "Русский", "Русский"}},
    {K::langNameChinese, {"中文", "中文", "中文", "中文"}},
    {K::menuTools, {"&Tools", "&Outils", "&Инструменты", "工具(&T)"}},
    {K::menuLanguage, {"Language", "Langue", "Язык", "语言"}},
    {K::menuConfiguration, {"&Configuration", "&Configuration", "&Конфигурация", "配置(&C)"}},
    {K::menuAutomaticFlash, {"Automatic Flash", "Flash automatique", "Автоматическая прошивка", "自动烧录"}},
    {K::menuUnitOptions, {"Unit Options", "Options de l'unité", "Параметры блока", "模块选项"}},
    {K::menuUploadUnitLog, {"Upload unit log", "Envoyer les logs", "Отправить журнал блока", "上传模块日志"}},
    {K::menuUnitConfigurationFlash,
     {"Unit configuration flash", "Reprogrammer la configruration de l'unité", "Прошивка конфигурации блока",
      "烧录模块配置"}},
    {K::menuProxySettings,
     {"Proxy Server Settings", "Configuration du serveur proxy", "Настройки прокси-сервера", "代理服务器设置"}},
    {K::menuSpecialUnit, {"Special Unit", "Unité spéciale", "Специальный блок", "特殊模块"}},
    {K::menuHelp, {"&Help", "Ai&de", "&Справка", "帮助(&H)"}},
    {K::menuVisitWebsite, {"Visit Website", "Visiter le site Web", "Посетить веб-сайт", "访问网站"}},
    {K::menuAbout, {"About", "À propos de", "О программе", "关于"}},
    {K::menuSoftwareUpdates, {"Software Updates", "Mise à jour du logiciel", "Обновление программы", "软件更新"}},
    {K::menuTarvexFirmwareUpdate,
     {"Tarvex Firmware Update", "Mise à jour du firmware du Tarvex", "Обновление прошивки Tarvex",
      "Tarvex 固件更新"}},
    {K::menuCancelTarvexUpdate,
     {"Cancel Tarvex Update", "Annuler la mise à jour du Tarvex", "Отменить обновление Tarvex", "取消 Tarvex 更新"}},
    // No Russian text: the main window shows no unplug warning in Russian.
    {K::msgFlashCompletedUnplug,
     {"*** Flashing completed. Please unplug the unit. ***",
      "*** La mise à jour est terminée. Veuillez débrancher l'unité SVP. ***",
      "",
      "*** 烧录完成。请拔下模块。 ***"}},
    {K::menuUserGuide, {"User Guide", "Guide d'utilisateur", "Руководство пользователя", "用户指南"}},
    {K::optWarnCompatibility,
     {"***Warning: Certain options below may not be compatible with your vehicle. Please refer to the website for "
      "vehicle supported options.",
      "***Attention: Certaines options ci-dessous ne sont pas compatibles avec votre véhicule. Veuillez SVP "
      "référer au site web pour les options supportées par votre véhicule.",
      "***Внимание: некоторые из приведённых ниже опций могут быть несовместимы с вашим автомобилем. Опции, "
      "поддерживаемые вашим автомобилем, смотрите на веб-сайте.",
      "***警告：以下部分选项可能与您的车辆不兼容。车辆支持的选项请参阅网站。"}},
    {K::optGroupGeneric, {"Generic functions", "Fonctions génériques", "Общие функции", "通用功能"}},
    {K::optA1, {"A1 - Door locks", "A1 - Verrouillage les portes", "A1 - Замки дверей", "A1 - 门锁"}},
    {K::optA2, {"A2 - Trunk release", "A2 - Valise", "A2 - Открывание багажника", "A2 - 开启后备箱"}},
    {K::optA3, {"A3 - Key bypass", "A3 - Countournement de clé", "A3 - Обход ключа", "A3 - 钥匙旁路"}},
    {K::optA4,
     {"A4 - Heated seats (Rear Defrost)", "A4 - Siège chauffant (Dégivreur Arrière)",
      "A4 - Подогрев сидений (обогрев заднего стекла)", "A4 - 座椅加热（后窗除雾）"}},
    {K::optA5, {"A5 - Aux. 1", "A5 - Aux. 1", "A5 - Доп. 1", "A5 - 辅助 1"}},
    {K::optA6, {"A6 - Aux. 2", "A6 - Aux. 2", "A6 - Доп. 2", "A6 - 辅助 2"}},
    {K::optA7,
     {"A7 - Foot-Brake (output status)", "A7 - Frein", "A7 - Педаль тормоза (статус выхода)",
      "A7 - 脚刹（输出状态）"}},
    {K::optA8,
     {"A8 - Hand-Brake (output status)", "A8 - Frein à main", "A8 - Ручной тормоз (статус выхода)",
      "A8 - 手刹（输出状态）"}},
    {K::optA9,
     {"A9 - Door trigger (output status)", "A9 - Contact de porte", "A9 - Концевик двери (статус выхода)",
      "A9 - 车门触发（输出状态）"}},
    {K::optA10,
     {"A10 - Trunk trigger (output status)", "A10 - Contact de valise", "A10 - Концевик багажника (статус выхода)",
      "A10 - 后备箱触发（输出状态）"}},
    {K::optA11,
     {"A11 - Hood trigger (output status)", "A11 - Contact de capot", "A11 - Концевик капота (статус выхода)",
      "A11 - 引擎盖触发（输出状态）"}},
    {K::optD2,
     {"D2 - Unlock before/Lock after (Disarm oem alarm)",
      "D2 - Déverrouillage/Verrouillage (désarmer l'alarme origine)",
      "D2 - Отпирание до/запирание после (снятие штатной охраны)",
      "D2 - 启动前解锁/启动后上锁（解除原厂防盗）"}},
    {K::optB1,
     {"B1 - Unlock driver door priority", "B1 - Déverrouillage la porte du conducteur prioritée",
      "B1 - Приоритетное отпирание водительской двери", "B1 - 优先解锁驾驶员车门"}},
    {K::optGroupOemRemote,
     {"OEM remote monitoring", "Surveillance remote OEM", "Контроль штатного брелока", "原厂遥控器监测"}},
    {K::optC1,
     {"C1 - OEM remote status (lock/unlock) monitoring",
      "C1 - Surveillance le statut (verouiller/déverouiller) de la manette OEM",
      "C1 - Контроль статуса штатного брелока (запирание/отпирание)",
      "C1 - 原厂遥控器状态（上锁/解锁）监测"}},
    {K::optGroupRemoteStarter, {"Remote-Starter", "Démarreur", "Автозапуск", "远程启动"}},
    {K::optD1,
     {"D1 - Stand-Alone enable (by default, 3x lock)",
      "D1 - Activer démarreur autonome (par défault, 3x verrouiller)",
      "D1 - Включить автономный режим (по умолчанию 3x запирание)",
      "D1 - 启用独立模式（默认：上锁 3 次）"}},
    {K::optD1_2,
     {"D1.2 - Disable second start attempts", "D1.2 - Désactiver 2e tentative de démarrage",
      "D1.2 - Отключить повторные попытки запуска", "D1.2 - 禁用二次启动尝试"}},
    {K::optD1_3, {"D1.3 - Diesel mode", "D1.3 - Mode diesel", "D1.3 - Дизельный режим", "D1.3 - 柴油模式"}},
    {K::optD1_4, {"D1.4 - 3 minutes", "D1.4 - 3 minutes", "D1.4 - 3 минуты", "D1.4 - 3 分钟"}},
    {K::optD1_5, {"D1.5 - 7 minutes", "D1.5 - 7 minutes", "D1.5 - 7 минут", "D1.5 - 7 分钟"}},
    {K::optD1_6, {"D1.6 - 15 minutes", "D1.6 - 15 minutes", "D1.6 - 15 минут", "D1.6 - 15 分钟"}},
    {K::optB2,
     {"B2 - Extended unit's inputs/outputs for RF kit",
      "B2 - Reconfigurer les entrées/sorties du module pour fonctionner avec kit RF",
      "B2 - Расширенные входы/выходы блока для RF-комплекта",
      "B2 - 扩展模块输入/输出以配合 RF 套件"}},
    {K::optD3,
     {"D3 - Shutdown engine on door opening", "D3 - Éteindre le moteur lorsqu'une porte s'ouvre",
      "D3 - Глушить двигатель при открытии двери", "D3 - 开门时关闭发动机"}},
    {K::optD4, {"D4 - Hybrid mode", "D4 - Mode hybride", "D4 - Гибридный режим", "D4 - 混合动力模式"}},
    {K::optD5,
     {"D5 - Lock after start", "D5 - Verrouiller après démarrage", "D5 - Запирание после запуска",
      "D5 - 启动后上锁"}},
    {K::optGroupSpecial, {"Special functions", "Fonction spéciale", "Специальные функции", "特殊功能"}},
    {K::optE1, {"E1 - GPS I/O", "E1 - I/O pour GPS", "E1 - Входы/выходы GPS", "E1 - GPS 输入/输出"}},
    {K::optGroupDatalink, {"Datalink protocol", "Protocole datalink", "Протокол Datalink", "Datalink 协议"}},
    {K::optF1, {"F1 - Kestrane", "F1 - Kestrane", "F1 - Kestrane", "F1 - Kestrane"}},
    {K::optF2, {"F2 - AP/OFA Datalink", "F2 - AP/OFA Datalink", "F2 - AP/OFA Datalink", "F2 - AP/OFA Datalink"}},
    {K::optF3, {"F3 - D2D", "F3 - D2D", "F3 - D2D", "F3 - D2D"}},
    {K::optGroupAlarm,
     {"Orin alarm enable", "Activer l'alarme d'Orin", "Включение сигнализации Orin", "启用 Orin 防盗报警"}},
    {K::optG1_1, {"G1.1 - Horn", "G1.1 - Klaxon", "G1.1 - Клаксон", "G1.1 - 喇叭"}},
    {K::optG1_2, {"G1.2 - Siren", "G1.2 - Sirène", "G1.2 - Сирена", "G1.2 - 警笛"}},
    {K::optG2,
     {"G2 - Chirp confirmation", "G2 - confirmation sonnore", "G2 - Звуковое подтверждение", "G2 - 鸣叫确认"}},
    {K::optG3,
     {"G3 - 1st lock/unlock silent", "G3 - 1e 'verrouillage/déverrouillage' silencieux",
      "G3 - Первое запирание/отпирание без звука", "G3 - 首次上锁/解锁静音"}},
    {K::optG4,
     {"G4 - Smart rearm", "G4 - réarmer automatique", "G4 - Умная повторная постановка на охрану",
      "G4 - 智能重新布防"}},
    {K::optGroupRfKits,
     {"Supported RF kits enable", "Activer le kit RF supporté", "Включение поддерживаемых RF-комплектов",
      "启用支持的 RF 套件"}},
    {K::optH1,
     {"H1 - Kestrane (KS-100, KS-200, KS-300, etc.)", "H1 - Kestrane (KS-100, KS-200, KS-300, etc.)",
      "H1 - Kestrane (KS-100, KS-200, KS-300 и др.)", "H1 - Kestrane（KS-100、KS-200、KS-300 等）"}},
    {K::optH3,
     {"H3 - CrimeStopper, Autoconnect", "H3 - CrimeStopper, Autoconnect", "H3 - CrimeStopper, Autoconnect",
      "H3 - CrimeStopper、Autoconnect"}},
    {K::optH4,
     {"H4 - AudioVox APS-57, DEI SmartStart", "H4 - AudioVox APS-57, DEI SmartStart",
      "H4 - AudioVox APS-57, DEI SmartStart", "H4 - AudioVox APS-57、DEI SmartStart"}},
    {K::optH5, {"H5 - DEI XL202", "H5 - DEI XL202", "H5 - DEI XL202", "H5 - DEI XL202"}},
    {K::optH6,
     {"H6 - FirstTech FT-D100", "H6 - FirstTech FT-D100", "H6 - FirstTech FT-D100", "H6 - FirstTech FT-D100"}},
    {K::optH2, {"H2 - Kestrane 2", "H2 - Kestrane 2", "H2 - Kestrane 2", "H2 - Kestrane 2"}},
    {K::optD1_1,
     {"D1.1 - Lock-Unlock-Lock", "D1.1 - Verrouiller-Déverrouiller-Verrouiller",
      "D1.1 - Запирание-отпирание-запирание", "D1.1 - 上锁-解锁-上锁"}},
    {K::optD6, {"D6 - Push-To-Start", "D6 - Push-To-Start", "D6 - Запуск кнопкой (Push-To-Start)", "D6 - 一键启动"}},
    {K::optB3,
     {"B3 - Unlock double pulses", "B3 - Déverouillage double pulses", "B3 - Двойной импульс отпирания",
      "B3 - 双脉冲解锁"}},
    {K::optE2, {"E2 - Run status", "E2 - Statut de fonctionnement", "E2 - Статус работы", "E2 - 运行状态"}},
    {K::optGroupSettingsProtection,
     {"Settings protection", "Protection les paramètres", "Защита настроек", "设置保护"}},
    {K::optA12,
     {"A12 - Unlock before trunk release", "A12 - Déverrouillage pour ouvrir valise",
      "A12 - Отпирание перед открыванием багажника", "A12 - 开启后备箱前解锁"}},
    {K::optA13,
     {"A13 - Ignition lock", "A13 - Verrouillage sur ignition", "A13 - Запирание по зажиганию", "A13 - 点火上锁"}},
    {K::optD7, {"D7 - RAP", "D7 - RAP", "D7 - RAP", "D7 - RAP"}},
    {K::optE3, {"E3 - OBD Information", "Information du OBD", "E3 - Информация OBD", "E3 - OBD 信息"}},
    {K::optE4, {"E4 - Feature set 1", "Fonction 1", "E4 - Набор функций 1", "E4 - 功能集 1"}},
    {K::optE5, {"E5 - Feature set 2", "Fonction 2", "E5 - Набор функций 2", "E5 - 功能集 2"}},
    {K::optD1_4Long, {"D1.4 - 6 minutes", "D1.4 - 6 minutes", "D1.4 - 6 минут", "D1.4 - 6 分钟"}},
    {K::optD1_5Long, {"D1.5 - 14 minutes", "D1.5 - 14 minutes", "D1.5 - 14 минут", "D1.5 - 14 分钟"}},
    {K::optD1_6Long, {"D1.6 - 30 minutes", "D1.6 - 30 minutes", "D1.6 - 30 минут", "D1.6 - 30 分钟"}},
    {K::modeBypass,
     {"Connection mode: Bypass", "Mode connexion: bypass", "Режим подключения: байпас", "连接模式：旁路"}},
    {K::modeRemoteStarter,
     {"Connection mode: Remote-Starter", "Mode connexion: démarreur", "Режим подключения: автозапуск",
      "连接模式：远程启动"}},
    {K::modeTxu, {"Connection mode: TXU", "Mode connexion: TXU", "Режим подключения: TXU", "连接模式：TXU"}},
};
// clang-format on

constexpr bool rowsFollowKeys()
{
    // Compares every key index with the key stored in the row at that position; being constexpr,
    // it runs during compilation for the static_assert below.
    for (int i = 0; i < CLanguage::KeyCount; ++i) {
        if (static_cast<int>(Table[i].key) != i)
            return false;
    }
    return true;
}
// Fails the build when a key is added to the enum without a row, or a row without a key; together
// with the order check it lets rawText() use the key value as the row index.
static_assert(std::size(Table) == CLanguage::KeyCount, "one row per key");
static_assert(rowsFollowKeys(), "rows in the order of the Key enum, so that a key is its own row index");

// These option labels end in blanks up to one width per language, which keeps their check boxes equally wide in
// the options dialog. The width is the longest of these labels in the language, in characters, plus PadBlanks, so
// every one of them ends in at least PadBlanks blanks.
constexpr K PaddedKeys[] = {K::optA1, K::optA2, K::optA3,  K::optA4,  K::optA5, K::optA6, K::optA7,
                            K::optA8, K::optA9, K::optA10, K::optA11, K::optD2, K::optB1, K::optC1};
// With the English column: the longest padded label, "D2 - Unlock before/Lock after (Disarm oem
// alarm)", has 48 characters, so the width is 52 and "A1 - Door locks" (15 characters) gains 37
// blanks.
constexpr int PadBlanks = 4;

// Reads the row for key at a zero-based column with no range check on either; text() bounds both
// before calling, and paddedWidth() passes only keys from PaddedKeys and columns below
// LanguageCount.
QString rawText(K key, int column)
{
    return QString::fromUtf8(Table[static_cast<int>(key)].text[column]);
}

// Returns the width, in QString units as size() counts them, that the padded labels of one column
// are justified to.
int paddedWidth(int column)
{
    // A function-local static, so the widths are computed on the first call only, with thread-safe
    // initialisation guaranteed by the language; later calls just read the array.
    static const std::array<int, LanguageCount> widths = [] {
        std::array<int, LanguageCount> result{};
        for (int c = 0; c < LanguageCount; ++c) {
            for (const K key : PaddedKeys)
                result[c] = std::max(result[c], int(rawText(key, c).size()));
            result[c] += PadBlanks;
        }
        return result;
    }();
    // column must lie in 0 to 3; text() passes a column it has already bounded.
    return widths[column];
}

// Image paths for one language, as raw literals turned into QString only when buttonImages()
// builds its result.
struct ImageRow
{
    // Each field feeds the field of the same name in CLanguage::ButtonImages.
    const char* flash;
    const char* quit;
    const char* options;
    const char* switchMode;
};

// English, French, Russian; Chinese has no images, so its buttons stay blank. The mix of ":images" and ":/images"
// is harmless: both name the same resource.
constexpr ImageRow Images[] = {
    {":images/English/Flash.png", ":images/English/Quit.png", ":images/English/Option.png",
     ":images/English/Toggle.png"},
    {":/images/English/Flash.png", ":/images/French/Quit_Fr.png", ":images/English/Option.png",
     ":images/English/Toggle.png"},
    {":/images/Russian/Flash_Ru.png", ":/images/Russian/Quit_Ru.png", ":images/Russian/Option_Ru.png",
     ":images/Russian/Toggle_Ru.png"},
};
} // namespace

CLanguage::CLanguage(QObject* parent) : QObject(parent) {}

QString CLanguage::text(Key key) const
{
    const int index = static_cast<int>(key); // a key cast from a stored number may be out of range
    // Done before any table access, so a key cast from an out-of-range number yields an empty
    // string and Table is never indexed with it.
    if (index < 0 || index >= KeyCount)
        return QString();
    // Language names are handled before the language check, so the language menu can list them
    // even at NoLanguage. Column 0 is read because each of these rows holds the same text in all
    // columns. The range test only works while the four name keys stay adjacent in the enum and in
    // this order.
    if (key >= Key::langNameEnglish && key <= Key::langNameChinese)
        return rawText(key, 0);
    // Any index outside 1 to 4, NoLanguage (0) included, yields an empty string instead of reading
    // the table.
    if (m_language < English || m_language > Chinese)
        return QString();

    // Example: French (2) reads column 1, Chinese (4) reads column 3.
    const int column = m_language - English;
    QString result = rawText(key, column);
    // Padding applies only to keys listed in PaddedKeys. leftJustified() appends blanks up to the
    // width and never shortens the text.
    if (std::find(std::begin(PaddedKeys), std::end(PaddedKeys), key) != std::end(PaddedKeys))
        result = result.leftJustified(paddedWidth(column));
    return result;
}

int CLanguage::indexForLocale(const QLocale& locale)
{
    // Only the locale's language is looked at, not its territory, so French for any country gives
    // 2.
    switch (locale.language()) {
    case QLocale::English:
        return 1;
    case QLocale::French:
        return 2;
    case QLocale::Russian:
        return 3;
    default:
        // Every language other than the three above, Chinese included, ends here.
        return 4;
    }
}

CLanguage::ButtonImages CLanguage::buttonImages(int language)
{
    // Images has three rows, for indexes 1 to 3, so Chinese (4) or any index out of range gives a
    // ButtonImages whose four paths are all empty.
    if (language < English || language >= English + int(std::size(Images)))
        return ButtonImages();
    // Row n - 1 for language n, the same offset text() uses to pick a column.
    const ImageRow& row = Images[language - English];
    return {QString::fromUtf8(row.flash), QString::fromUtf8(row.quit), QString::fromUtf8(row.options),
            QString::fromUtf8(row.switchMode)};
}
