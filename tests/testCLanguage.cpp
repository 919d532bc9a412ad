// The message table: texts per language, the padded option labels, the index rules and the button images.
#include "CLanguage.h"

#include <QMetaEnum>
#include <QTest>

#include <algorithm>
#include <iterator>

using Key = CLanguage::Key;

namespace {
// The option labels that end in blanks up to a common width.
const Key PaddedKeys[] = {Key::optA1, Key::optA2, Key::optA3,  Key::optA4,  Key::optA5, Key::optA6, Key::optA7,
                          Key::optA8, Key::optA9, Key::optA10, Key::optA11, Key::optD2, Key::optB1, Key::optC1};

bool isPadded(Key key)
{
    return std::find(std::begin(PaddedKeys), std::end(PaddedKeys), key) != std::end(PaddedKeys);
}

bool isLanguageName(Key key)
{
    return key == Key::langNameEnglish || key == Key::langNameFrench || key == Key::langNameRussian ||
           key == Key::langNameChinese;
}

QString keyName(Key key)
{
    return QString::fromLatin1(QMetaEnum::fromType<Key>().valueToKey(int(key)));
}

QList<Key> allKeys()
{
    QList<Key> keys;
    for (int i = 0; i < CLanguage::KeyCount; ++i)
        keys.append(Key(i));
    return keys;
}

QString withoutPadding(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}
} // namespace

class TestCLanguage : public QObject
{
    Q_OBJECT

private slots:
    void everyKeyHasText_data();
    void everyKeyHasText();
    void exactTexts_data();
    void exactTexts();
    void indexOutsideRange_data();
    void indexOutsideRange();
    void padding_data();
    void padding();
    void buttonImages_data();
    void buttonImages();

private:
    static void addLanguageRows();
};

void TestCLanguage::addLanguageRows()
{
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 1;
    QTest::newRow("French") << 2;
    QTest::newRow("Russian") << 3;
    QTest::newRow("Chinese") << 4;
}

void TestCLanguage::everyKeyHasText_data()
{
    addLanguageRows();
}

// The main window shows no unplug warning in Russian, so that one text is left empty.
void TestCLanguage::everyKeyHasText()
{
    QFETCH(int, language);
    CLanguage table;
    table.setLanguage(language);
    QCOMPARE(table.language(), language);

    QCOMPARE(allKeys().size(), QMetaEnum::fromType<Key>().keyCount());
    for (const Key key : allKeys()) {
        const bool expectEmpty = language == 3 && key == Key::msgFlashCompletedUnplug;
        QVERIFY2(table.text(key).isEmpty() == expectEmpty, qPrintable(keyName(key)));
    }
}

void TestCLanguage::exactTexts_data()
{
    QTest::addColumn<Key>("key");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");

    struct Case
    {
        Key key;
        int language;
        const char* text;
    };
    const Case cases[] = {
        // The same literal in English and French.
        {Key::msgNotAvailable, 1, "N/A"},
        {Key::msgNotAvailable, 2, "N/A"},
        {Key::msgFirmwareLabel, 1, "Firmware:"},
        {Key::msgFirmwareLabel, 2, "Firmware:"},
        {Key::msgHardwareLabel, 1, "Hardware:"},
        {Key::msgHardwareLabel, 2, "Hardware:"},
        // The leading blank belongs to the text.
        {Key::msgDeviceNotFound, 1, " Device Not Found"},
        {Key::msgDeviceNotFound, 2, " Dispositif Non Trouvé"},
        // French spellings shown to users as they are.
        {Key::msgFirmwareSelectedLabel, 2, "Firmware selectionné:"},
        {Key::menuUnitConfigurationFlash, 2, "Reprogrammer la configruration de l'unité"},
        {Key::optA3, 2, "A3 - Countournement de clé"},
        {Key::optC1, 2, "C1 - Surveillance le statut (verouiller/déverouiller) de la manette OEM"},
        {Key::optE3, 2, "Information du OBD"},
        {Key::menuHelp, 2, "Ai&de"},
        {Key::menuAbout, 2, "À propos de"},
        {Key::msgFlashCompletedUnplug, 1, "*** Flashing completed. Please unplug the unit. ***"},
        {Key::msgFlashCompletedUnplug, 2, "*** La mise à jour est terminée. Veuillez débrancher l'unité SVP. ***"},
        {Key::optWarnCompatibility, 1,
         "***Warning: Certain options below may not be compatible with your vehicle. Please refer to the website "
         "for vehicle supported options."},
        {Key::optA1, 1, "A1 - Door locks"},
        {Key::optA4, 2, "A4 - Siège chauffant (Dégivreur Arrière)"},
        {Key::optD1_6Long, 2, "D1.6 - 30 minutes"},
        {Key::modeRemoteStarter, 1, "Connection mode: Remote-Starter"},
        {Key::modeBypass, 2, "Mode connexion: bypass"},
        // Each language its own column.
        {Key::menuQuit, 1, "Quit"},
        {Key::menuQuit, 2, "Quitter"},
        {Key::menuQuit, 3, "Выход"},
        {Key::menuQuit, 4, "退出"},
        // The language menu names every language in its own script, whatever the current language.
        {Key::langNameFrench, 1, "Français"},
        {Key::langNameRussian, 2, "Русский"},
        {Key::langNameChinese, 3, "中文"},
        {Key::langNameEnglish, 4, "English"},
    };
    for (const Case& c : cases) {
        QTest::addRow("%s/%d", qPrintable(keyName(c.key)), c.language)
            << c.key << c.language << QString::fromUtf8(c.text);
    }
}

// Padding is left to the padding test; here only the label before the blanks counts.
void TestCLanguage::exactTexts()
{
    QFETCH(Key, key);
    QFETCH(int, language);
    QFETCH(QString, expected);

    CLanguage table;
    table.setLanguage(language);
    QCOMPARE(withoutPadding(table.text(key)), expected);
}

void TestCLanguage::indexOutsideRange_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("0") << 0;
    QTest::newRow("5") << 5;
    QTest::newRow("-1") << -1;
}

void TestCLanguage::indexOutsideRange()
{
    QFETCH(int, language);
    CLanguage table;
    QCOMPARE(table.language(), 0);
    table.setLanguage(language);

    for (const Key key : allKeys()) {
        if (!isLanguageName(key))
            QVERIFY2(table.text(key).isEmpty(), qPrintable(keyName(key)));
    }
    QVERIFY(table.msgDeviceNotFound().isEmpty());
    QVERIFY(table.optA1().isEmpty());
    QCOMPARE(table.langNameEnglish(), QStringLiteral("English"));
    QCOMPARE(table.langNameFrench(), QStringLiteral("Fran\u00e7ais"));
    QCOMPARE(table.langNameRussian(), QStringLiteral("\u0420\u0443\u0441\u0441\u043a\u0438\u0439"));
    QCOMPARE(table.langNameChinese(), QStringLiteral("\u4e2d\u6587"));
}

void TestCLanguage::padding_data()
{
    addLanguageRows();
}

// The padded labels share one width and end in at least one blank; no other text ends in a blank.
void TestCLanguage::padding()
{
    QFETCH(int, language);
    CLanguage table;
    table.setLanguage(language);

    const int width = table.optA1().size();
    for (const Key key : allKeys()) {
        const QString text = table.text(key);
        if (isPadded(key)) {
            QVERIFY2(text.endsWith(QLatin1Char(' ')), qPrintable(keyName(key)));
            QVERIFY2(!withoutPadding(text).isEmpty(), qPrintable(keyName(key)));
            QCOMPARE(text.size(), width);
        } else {
            QVERIFY2(!text.endsWith(QLatin1Char(' ')), qPrintable(keyName(key)));
        }
    }

    // Another language in between leaves this language's width alone.
    table.setLanguage(language % 4 + 1);
    table.setLanguage(language);
    QCOMPARE(table.optC1().size(), width);
}

void TestCLanguage::buttonImages_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("images"); // flash, quit, options, switch mode

    QTest::newRow("English") << 1
                             << QStringList{":images/English/Flash.png", ":images/English/Quit.png",
                                            ":images/English/Option.png", ":images/English/Toggle.png"};
    // Only the Quit button has a French image.
    QTest::newRow("French") << 2
                            << QStringList{":/images/English/Flash.png", ":/images/French/Quit_Fr.png",
                                           ":images/English/Option.png", ":images/English/Toggle.png"};
    QTest::newRow("Russian") << 3
                             << QStringList{":/images/Russian/Flash_Ru.png", ":/images/Russian/Quit_Ru.png",
                                            ":images/Russian/Option_Ru.png", ":images/Russian/Toggle_Ru.png"};
    QTest::newRow("Chinese") << 4 << QStringList{"", "", "", ""};
    QTest::newRow("0") << 0 << QStringList{"", "", "", ""};
    QTest::newRow("5") << 5 << QStringList{"", "", "", ""};
}

void TestCLanguage::buttonImages()
{
    QFETCH(int, language);
    QFETCH(QStringList, images);

    const CLanguage::ButtonImages actual = CLanguage::buttonImages(language);
    QCOMPARE((QStringList{actual.flash, actual.quit, actual.options, actual.switchMode}), images);
}

QTEST_APPLESS_MAIN(TestCLanguage)
#include "testCLanguage.moc"
