/*
 * Declares the language table's interface. Its key enumeration, key count and one accessor per key
 * all come from a single X-macro list. The list is expanded three times with different helper
 * macros: into Key enumerators numbered from 0 in list order, into a +1 per key summed into
 * KeyCount, and into member functions that forward to text(). The current language is a plain int
 * that setLanguage() stores as given, and only text() checks its range. A new key needs a list
 * entry and a table row at the same position, which the checks in CLanguage.cpp enforce at compile
 * time.
 */
#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

// Every message key, in the order of the text table in CLanguage.cpp. The list gives both the Key enum and one
// read-only operation per key, so that a key cannot exist without its operation or the other way round.
#define TARVEX_LANGUAGE_KEYS(X)                                                                                        \
    X(msgNotAvailable)                                                                                                 \
    X(msgFirmwareLabel)                                                                                                \
    X(msgHardwareLabel)                                                                                                \
    X(msgFirmwareSelectedLabel)                                                                                        \
    X(msgUnitConnected)                                                                                                \
    X(msgUnitDisconnected)                                                                                             \
    X(msgDeviceFound)                                                                                                  \
    X(msgDeviceNotFound)                                                                                               \
    X(msgWarnUnitNotConnected)                                                                                         \
    X(msgFirmwareReady)                                                                                                \
    X(msgWarnNotUnplugged)                                                                                             \
    X(msgContactingServer)                                                                                             \
    X(msgFlashing)                                                                                                     \
    X(msgCrcError)                                                                                                     \
    X(msgUnitLabel)                                                                                                    \
    X(menuFile)                                                                                                        \
    X(menuLogin)                                                                                                       \
    X(menuQuit)                                                                                                        \
    X(langNameEnglish)                                                                                                 \
    X(langNameFrench)                                                                                                  \
    X(langNameRussian)                                                                                                 \
    X(langNameChinese)                                                                                                 \
    X(menuTools)                                                                                                       \
    X(menuLanguage)                                                                                                    \
    X(menuConfiguration)                                                                                               \
    X(menuAutomaticFlash)                                                                                              \
    X(menuUnitOptions)                                                                                                 \
    X(menuUploadUnitLog)                                                                                               \
    X(menuUnitConfigurationFlash)                                                                                      \
    X(menuProxySettings)                                                                                               \
    X(menuSpecialUnit)                                                                                                 \
    X(menuHelp)                                                                                                        \
    X(menuVisitWebsite)                                                                                                \
    X(menuAbout)                                                                                                       \
    X(menuSoftwareUpdates)                                                                                             \
    X(menuTarvexFirmwareUpdate)                                                                                        \
    X(menuCancelTarvexUpdate)                                                                                          \
    X(msgFlashCompletedUnplug)                                                                                         \
    X(menuUserGuide)                                                                                                   \
    X(optWarnCompatibility)                                                                                            \
    X(optGroupGeneric)                                                                                                 \
    X(optA1)                                                                                                           \
    X(optA2)                                                                                                           \
    X(optA3)                                                                                                           \
    X(optA4)                                                                                                           \
    X(optA5)                                                                                                           \
    X(optA6)                                                                                                           \
    X(optA7)                                                                                                           \
    X(optA8)                                                                                                           \
    X(optA9)                                                                                                           \
    X(optA10)                                                                                                          \
    X(optA11)                                                                                                          \
    X(optD2)                                                                                                           \
    X(optB1)                                                                                                           \
    X(optGroupOemRemote)                                                                                               \
    X(optC1)                                                                                                           \
    X(optGroupRemoteStarter)                                                                                           \
    X(optD1)                                                                                                           \
    X(optD1_2)                                                                                                         \
    X(optD1_3)                                                                                                         \
    X(optD1_4)                                                                                                         \
    X(optD1_5)                                                                                                         \
    X(optD1_6)                                                                                                         \
    X(optB2)                                                                                                           \
    X(optD3)                                                                                                           \
    X(optD4)                                                                                                           \
    X(optD5)                                                                                                           \
    X(optGroupSpecial)                                                                                                 \
    X(optE1)                                                                                                           \
    X(optGroupDatalink)                                                                                                \
    X(optF1)                                                                                                           \
    X(optF2)                                                                                                           \
    X(optF3)                                                                                                           \
    X(optGroupAlarm)                                                                                                   \
    X(optG1_1)                                                                                                         \
    X(optG1_2)                                                                                                         \
    X(optG2)                                                                                                           \
    X(optG3)                                                                                                           \
    X(optG4)                                                                                                           \
    X(optGroupRfKits)                                                                                                  \
    X(optH1)                                                                                                           \
    X(optH3)                                                                                                           \
    X(optH4)                                                                                                           \
    X(optH5)                                                                                                           \
    X(optH6)                                                                                                           \
    X(optH2)                                                                                                           \
    X(optD1_1)                                                                                                         \
    X(optD6)                                                                                                           \
    X(optB3)                                                                                                           \
    X(optE2)                                                                                                           \
    X(optGroupSettingsProtection)                                                                                      \
    X(optA12)                                                                                                          \
    X(optA13)                                                                                                          \
    X(optD7)                                                                                                           \
    X(optE3)                                                                                                           \
    X(optE4)                                                                                                           \
    X(optE5)                                                                                                           \
    X(optD1_4Long)                                                                                                     \
    X(optD1_5Long)                                                                                                     \
    X(optD1_6Long)                                                                                                     \
    X(modeBypass)                                                                                                      \
    X(modeRemoteStarter)                                                                                               \
    X(modeTxu)

// The message table of the main window and the option dialogs in four languages. Index 1 English, 2 French,
// 3 Russian, 4 Chinese; any other index (0 until a language is set) gives empty texts, except the language names,
// which the language menu shows under their own names whatever the current language.
class CLanguage : public QObject
{
    Q_OBJECT

public:
    // Unscoped, so its values convert to and from the int that setLanguage() takes and language()
    // returns; indexForLocale() returns the same numbers as literals.
    enum Language
    {
        // The state until setLanguage() is first called; in it text() returns empty strings for
        // every key except the language names.
        NoLanguage = 0,
        // English is the base of both offsets: text() reads column language - English and
        // buttonImages() reads row language - English.
        English = 1,
        French = 2,
        Russian = 3,
        // The highest valid index; text() gives an empty string for any index above it.
        Chinese = 4
    };

// Turns each list entry into "name," so the enumerators follow list order from 0 and each equals
// its row in the table.
#define TARVEX_LANGUAGE_ENUMERATOR(name) name,
    // Scoped, so a key never converts to int without a cast, as the casts in CLanguage.cpp show.
    // Relational comparisons between two keys still compile, which text() uses to test for the
    // range of language names.
    enum class Key
    {
        TARVEX_LANGUAGE_KEYS(TARVEX_LANGUAGE_ENUMERATOR)
    };
#undef TARVEX_LANGUAGE_ENUMERATOR
    // Registers Key with Qt's meta-object system, which makes its enumerator names available
    // through QMetaEnum.
    Q_ENUM(Key)

#define TARVEX_LANGUAGE_COUNT(name) +1
    static constexpr int KeyCount = 0 TARVEX_LANGUAGE_KEYS(TARVEX_LANGUAGE_COUNT);
#undef TARVEX_LANGUAGE_COUNT

    // Resource paths of the four main-window button images; empty where the language has no image.
    struct ButtonImages
    {
        // Each path names a Qt resource; all four stay empty for a language that has no image row.
        QString flash;
        QString quit;
        QString options;
        QString switchMode;
    };

    // Starts at NoLanguage, so every text except the language names is empty until setLanguage()
    // is called.
    explicit CLanguage(QObject* parent = nullptr);

    // Stores the index without checking it; an index outside 1 to 4 is accepted here and only
    // makes text() return empty strings.
    void setLanguage(int language)
    {
        m_language = language;
    }
    int language() const
    {
        return m_language;
    }

    // Returns the key's text in the current language, padded for the option labels listed in
    // CLanguage.cpp; each accessor generated below calls this.
    QString text(Key key) const;

// Example: X(msgFlashing) becomes msgFlashing(), which returns text(Key::msgFlashing),
// "Flashing..." when the language is English.
#define TARVEX_LANGUAGE_OPERATION(name)                                                                                \
    QString name() const                                                                                               \
    {                                                                                                                  \
        return text(Key::name);                                                                                        \
    }
    // One accessor per key, so callers name a message by method instead of passing a Key.
    TARVEX_LANGUAGE_KEYS(TARVEX_LANGUAGE_OPERATION)
#undef TARVEX_LANGUAGE_OPERATION

    static ButtonImages buttonImages(int language);
    // The language index for a first run: the locale's language when it is one of the four, else Chinese (4).
    static int indexForLocale(const QLocale& locale);

private:
    // An int rather than Language, because setLanguage() takes any int and text() performs the
    // range check when reading.
    int m_language = NoLanguage;
};
