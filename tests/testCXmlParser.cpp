#include "CXmlParser.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// A unit's catalogue with every field set. The second product differs in every field: none of it may show.
const QString kFullCatalogue = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<updates>
  <datetime>2026-11-04 08:15:00</datetime>
  <tarvex><software_ovelia>
    <current_version>4.52</current_version>
    <current_uri>https://updates.example/tarvex-4.52.tar.gz</current_uri>
    <current_exe_only_version>4.52.1</current_exe_only_version>
    <current_exe_only_uri>https://updates.example/tarvex-4.52.1</current_exe_only_uri>
  </software_ovelia></tarvex>
  <products>
    <product>
      <platform>OV-3</platform><hardware>B2</hardware><serial>0042-7731</serial><part>PX-118</part>
      <downloads>1375</downloads><link>https://updates.example/p/118</link><html>&lt;b&gt;Ovelia&lt;/b&gt;</html>
      <files count="2">
        <file release="R12">
          <version>2.05</version><md5>0cc175b9c0f1b6a831c399e269772661</md5><size bytes="40960"/>
          <date>2026-11-03 14:22:05</date><notes>Faster start</notes><protocol kind="usb">3</protocol>
          <description_en>Cold-start fix</description_en><description_fr>Démarrage à froid corrigé</description_fr>
        </file>
        <file release="R11">
          <version>2.04</version><md5>92eb5ffee6ae2fec3ad71c777531578f</md5><size bytes="40448"/>
          <date>2026-09-30</date><protocol kind="serial">2</protocol>
        </file>
      </files>
    </product>
    <product>
      <platform>OV-9</platform><hardware>C1</hardware><serial>9999</serial><part>PX-900</part>
      <downloads>7</downloads><link>L9</link><html>H9</html>
      <files count="1"><file release="R90"><version>9.00</version><protocol kind="usb">9</protocol></file></files>
    </product>
  </products>
</updates>
)");

const QStringList kFullCatalogueFields = {
    "date=2026-11-04 08:15:00",
    "currentVersion=4.52",
    "currentUri=https://updates.example/tarvex-4.52.tar.gz",
    "exeOnlyVersion=4.52.1",
    "exeOnlyUri=https://updates.example/tarvex-4.52.1",
    "platform=OV-3",
    "hardware=B2",
    "serial=0042-7731",
    "part=PX-118",
    "downloads=1375",
    "link=https://updates.example/p/118",
    "html=<b>Ovelia</b>",
    "fileCount=2",
    "file0.release=R12",
    "file0.version=2.05",
    "file0.md5=0cc175b9c0f1b6a831c399e269772661",
    "file0.size=40960",
    "file0.date=2026-11-03",
    "file0.notes=Faster start",
    "file0.protocolAttribute=usb",
    "file0.protocolText=3",
    "file0.descriptionEn=Cold-start fix",
    "file0.descriptionFr=Démarrage à froid corrigé",
    "file1.release=R11",
    "file1.version=2.04",
    "file1.md5=92eb5ffee6ae2fec3ad71c777531578f",
    "file1.size=40448",
    "file1.date=2026-09-30",
    "file1.protocolAttribute=serial",
    "file1.protocolText=2",
};

// Everything the parser holds that is not empty or 0, one "name=value" line each, so that a failure names the
// field that differs.
QStringList heldFields(const CXmlParser& parser)
{
    QStringList lines;
    const auto add = [&lines](const QString& name, const QString& value) {
        if (!value.isEmpty())
            lines << name + '=' + value;
    };
    const auto addNumber = [&lines](const QString& name, int value) {
        if (value != 0)
            lines << name + '=' + QString::number(value);
    };
    add("date", parser.catalogueDate());
    add("currentVersion", parser.currentVersion());
    add("currentUri", parser.currentUri());
    add("exeOnlyVersion", parser.currentExeOnlyVersion());
    add("exeOnlyUri", parser.currentExeOnlyUri());
    add("platform", parser.platform());
    add("hardware", parser.hardware());
    add("serial", parser.serial());
    add("part", parser.part());
    addNumber("downloads", parser.downloads());
    add("link", parser.link());
    add("html", parser.html());
    addNumber("fileCount", parser.fileCount());
    if (parser.files().size() != CXmlParser::MaxFiles)
        lines << "rows=" + QString::number(parser.files().size());
    for (int i = 0; i < parser.files().size(); ++i) {
        const CXmlParser::FileRow& row = parser.files().at(i);
        const QString prefix = "file" + QString::number(i) + '.';
        add(prefix + "release", row.release);
        add(prefix + "version", row.version);
        add(prefix + "md5", row.md5);
        addNumber(prefix + "size", row.size);
        add(prefix + "date", row.date);
        add(prefix + "notes", row.notes);
        add(prefix + "protocolAttribute", row.protocolAttribute);
        add(prefix + "protocolText", row.protocolText);
        add(prefix + "descriptionEn", row.descriptionEn);
        add(prefix + "descriptionFr", row.descriptionFr);
    }
    if (parser.hasError())
        lines << "error";
    add("errorEn", parser.errorTextEn());
    add("errorFr", parser.errorTextFr());
    return lines;
}

// The lines of heldFields() whose name is not one of `names`.
QStringList withoutFields(const QStringList& lines, const QStringList& names)
{
    QStringList kept;
    for (const QString& line : lines) {
        if (!names.contains(line.section('=', 0, 0)))
            kept << line;
    }
    return kept;
}

// What a program-release answer may change; the rest of heldFields() it must leave alone.
const QStringList kReleaseFields = {"date",       "currentVersion", "currentUri", "exeOnlyVersion",
                                    "exeOnlyUri", "error",          "errorEn",    "errorFr"};

QString errorAnswer(const QString& descriptions)
{
    return "<?xml version=\"1.0\"?><errors><error>" + descriptions + "</error></errors>";
}

QString descriptionEn(const QString& text)
{
    return "<description_en>" + text + "</description_en>";
}

QString descriptionFr(const QString& text)
{
    return "<description_fr>" + text + "</description_fr>";
}

// A text of `length` characters whose first and last differ from the rest, so that a shifted copy shows.
QString marked(int length)
{
    return 'A' + QString(length - 2, 'e') + 'Z';
}

// A unit catalogue whose first product holds `files`.
QString unitCatalogue(const QString& files)
{
    return "<updates><datetime>2026-11-04</datetime><products><product><platform>OV-3</platform>" + files +
           "</product></products></updates>";
}

QString file(const QString& attributes, const QString& size)
{
    return "<file " + attributes + '>' + size + "<protocol kind=\"usb\">3</protocol></file>";
}

QString releaseFile(const QString& release, int size)
{
    return file("release=\"" + release + '"', "<size bytes=\"" + QString::number(size) + "\"/>");
}

// Each file row as "release/size"; an untouched row reads "/0".
QStringList rowSummaries(const CXmlParser& parser)
{
    QStringList rows;
    for (const CXmlParser::FileRow& row : parser.files())
        rows << row.release + '/' + QString::number(row.size);
    return rows;
}

} // namespace

class TestCXmlParser : public QObject
{
    Q_OBJECT

private slots:
    void fullCatalogue();
    void fileTable_data();
    void fileTable();
    void unitCatalogueOutcome_data();
    void unitCatalogueOutcome();
    void programReleaseOutlivesTheUnit();
    void programRelease_data();
    void programRelease();
    void errorTexts_data();
    void errorTexts();
    void errorTextsAccumulate_data();
    void errorTextsAccumulate();
    void errorLeavesCatalogue();
    void versionCode_data();
    void versionCode();
};

void TestCXmlParser::fullCatalogue()
{
    CXmlParser parser;
    QCOMPARE(heldFields(parser), QStringList());
    QCOMPARE(parser.parse(kFullCatalogue, CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(heldFields(parser), kFullCatalogueFields);
}

// `rows` are the expected rowSummaries() from the first; every later row must stay untouched.
void TestCXmlParser::fileTable_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("rows");

    const QString threeFiles = releaseFile("A", 100) + releaseFile("B", 200) + releaseFile("C", 300);
    QTest::newRow("three release files") << unitCatalogue("<files count=\"3\">" + threeFiles + "</files>") << 3
                                         << QStringList{"A/100", "B/200", "C/300"};
    QTest::newRow("count from the first attribute, whatever its name")
        << unitCatalogue("<files n=\"2\" count=\"3\">" + threeFiles + "</files>") << 2 << QStringList{"A/100", "B/200"};
    QTest::newRow("fewer announced than present")
        << unitCatalogue("<files count=\"1\">" + threeFiles + "</files>") << 1 << QStringList{"A/100"};
    QTest::newRow("more announced than present")
        << unitCatalogue("<files count=\"5\">" + releaseFile("A", 100) + releaseFile("B", 200) + "</files>") << 5
        << QStringList{"A/100", "B/200"};
    QTest::newRow("negative count") << unitCatalogue("<files count=\"-2\">" + threeFiles + "</files>") << 0
                                    << QStringList();
    QTest::newRow("count not a number") << unitCatalogue("<files count=\"3 files\">" + threeFiles + "</files>") << 0
                                        << QStringList();
    QTest::newRow("files without attribute")
        << unitCatalogue("<files>" + threeFiles + "</files>") << 0 << QStringList();
    QTest::newRow("no files element") << unitCatalogue("<html>protocol 3 only</html>") << 0 << QStringList();

    QTest::newRow("file not marked as a release keeps its row empty")
        << unitCatalogue("<files count=\"4\">" + releaseFile("A", 100) +
                         file("name=\"B\" release=\"B\"", "<size bytes=\"200\"/>") + file("", "") +
                         releaseFile("D", 400) + "</files>")
        << 4 << QStringList{"A/100", "/0", "/0", "D/400"};
    QTest::newRow("only file elements count")
        << unitCatalogue("<files count=\"2\"><note release=\"X\"/>" + releaseFile("A", 100) +
                         "<folder release=\"Y\"/>" + releaseFile("B", 200) + "</files>")
        << 2 << QStringList{"A/100", "B/200"};
    QTest::newRow("size from the first attribute's leading digits")
        << unitCatalogue(
               "<files count=\"5\">" + file("release=\"A\"", "<size>1234</size>") +
               file("release=\"B\"", "<size bytes=\"12kB\"/>") + file("release=\"C\"", "<size bytes=\"big\"/>") +
               file("release=\"D\"", "<size n=\"64\" bytes=\"128\"/>") + file("release=\"E\"", "") + "</files>")
        << 5 << QStringList{"A/0", "B/12", "C/0", "D/64", "E/0"};

    QString manyFiles;
    QStringList firstThousand;
    for (int i = 0; i < 1500; ++i) {
        manyFiles += releaseFile('r' + QString::number(i), i + 1);
        if (i < CXmlParser::MaxFiles)
            firstThousand << 'r' + QString::number(i) + '/' + QString::number(i + 1);
    }
    QTest::newRow("1500 announced, 1000 read")
        << unitCatalogue("<files count=\"1500\">" + manyFiles + "</files>") << 1000 << firstThousand;
}

void TestCXmlParser::fileTable()
{
    QFETCH(QString, document);
    QFETCH(int, count);
    QFETCH(QStringList, rows);

    CXmlParser parser;
    // The table left by an earlier catalogue must not show through.
    QCOMPARE(parser.parse(kFullCatalogue, CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(parser.parse(document, CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(parser.fileCount(), count);
    while (rows.size() < CXmlParser::MaxFiles)
        rows << "/0";
    QCOMPARE(rowSummaries(parser), rows);
}

// Each answer comes after a full catalogue; `fields` are all heldFields() after it.
void TestCXmlParser::unitCatalogueOutcome_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("no protocol named: release fields only")
        << "<updates><datetime>2026-11-04</datetime><tarvex><software_ovelia><current_version>4.60</current_version>"
           "</software_ovelia></tarvex><products><product><platform>OV-3</platform><files count=\"1\">"
           "<file release=\"A\"><version>2.05</version></file></files></product></products></updates>"
        << int(CXmlParser::NoProtocol) << QStringList{"date=2026-11-04", "currentVersion=4.60"};
    QTest::newRow("downloads not a number")
        << "<updates><products><product><platform>OV-3</platform><downloads>12k</downloads>"
           "<files count=\"0\"><!-- protocol --></files></product></products></updates>"
        << int(CXmlParser::Read) << QStringList{"platform=OV-3"};
    QTest::newRow("root other than updates")
        << "<catalogue><datetime>2026-11-04</datetime><products><product><platform>OV-3</platform>"
           "<protocol/></product></products></catalogue>"
        << int(CXmlParser::Read) << QStringList();
    QTest::newRow("malformed: mismatched tags")
        << "<updates><datetime>2026-11-04</datetime><products><product><platform>OV-3</platform>"
           "<protocol>3</product></products></updates>"
        << int(CXmlParser::Read) << QStringList();
    QTest::newRow("malformed without protocol")
        << "<updates><datetime>2026-11-04</datetime></update>" << int(CXmlParser::NoProtocol) << QStringList();
    // Everything up to the first file's end is well formed; none of it may be read.
    QTest::newRow("malformed: truncated")
        << kFullCatalogue.left(kFullCatalogue.indexOf("</file>") + 7) << int(CXmlParser::Read) << QStringList();
    QTest::newRow("<Errors> is not an error answer")
        << errorAnswer(descriptionEn("Unknown unit")).replace("errors", "Errors") << int(CXmlParser::NoProtocol)
        << QStringList();
}

void TestCXmlParser::unitCatalogueOutcome()
{
    QFETCH(QString, document);
    QFETCH(int, result);
    QFETCH(QStringList, fields);

    CXmlParser parser;
    QCOMPARE(parser.parse(kFullCatalogue, CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(parser.parse(document, CXmlParser::UnitCatalogue), result);
    // The program's own release fields stay as the full catalogue left them, unless this answer names them.
    const QStringList program = {"currentVersion", "currentUri", "exeOnlyVersion", "exeOnlyUri"};
    QStringList expected = fields.filter(QRegularExpression("^date="));
    for (const QString& name : program) {
        const QStringList named = fields.filter(QRegularExpression('^' + name + '='));
        expected << (named.isEmpty() ? kFullCatalogueFields.filter(QRegularExpression('^' + name + '=')) : named);
    }
    expected << withoutFields(fields, QStringList{"date"} + program);
    QCOMPARE(heldFields(parser), expected);
}

// Help > Software update downloads what the program's release names, whatever unit came and went since.
void TestCXmlParser::programReleaseOutlivesTheUnit()
{
    CXmlParser parser;
    QCOMPARE(parser.parse("<updates><tarvex><software_ovelia><current_version>4.60</current_version>"
                          "<current_exe_only_uri>X4602</current_exe_only_uri>"
                          "<current_exe_only_sha256>ab</current_exe_only_sha256></software_ovelia></tarvex></updates>",
                          CXmlParser::ProgramRelease),
             int(CXmlParser::Read));
    QCOMPARE(parser.parse(unitCatalogue(releaseFile("R1", 100)), CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(parser.fileCount(), 0);
    QCOMPARE(parser.platform(), QStringLiteral("OV-3"));
    parser.clear();
    QCOMPARE(parser.platform(), QString());
    QCOMPARE(parser.currentVersion(), QStringLiteral("4.60"));
    QCOMPARE(parser.currentExeOnlyUri(), QStringLiteral("X4602"));
    QCOMPARE(parser.currentExeOnlySha256(), QStringLiteral("ab"));

    // A later release naming another address without a digest: no digest of the earlier one stays with it.
    QCOMPARE(parser.parse("<updates><tarvex><software_ovelia><current_exe_only_uri>X4610</current_exe_only_uri>"
                          "</software_ovelia></tarvex></updates>",
                          CXmlParser::ProgramRelease),
             int(CXmlParser::Read));
    QCOMPARE(parser.currentExeOnlyUri(), QStringLiteral("X4610"));
    QCOMPARE(parser.currentExeOnlySha256(), QString());
}

// Each answer comes after a full catalogue and an error answer; `release` are the heldFields() lines of the
// release fields after it, and everything else must be as the full catalogue left it.
void TestCXmlParser::programRelease_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("release");

    const QStringList keptExeOnly = {"exeOnlyVersion=4.52.1", "exeOnlyUri=https://updates.example/tarvex-4.52.1"};
    QTest::newRow("date, version and URI; product ignored")
        << "<updates><datetime>2026-12-01</datetime><tarvex><software_ovelia><current_version>4.60</current_version>"
           "<current_uri>U460</current_uri><current_exe_only_version></current_exe_only_version>"
           "</software_ovelia></tarvex><products><product><platform>OV-9</platform><files count=\"1\">"
           "<file release=\"Z\"><protocol>9</protocol></file></files></product></products></updates>"
        << QStringList{"date=2026-12-01", "currentVersion=4.60", "currentUri=U460"} + keptExeOnly;
    QTest::newRow("executable-only release set")
        << "<updates><tarvex><software_ovelia><current_version>4.60</current_version>"
           "<current_exe_only_version>4.60.2</current_exe_only_version>"
           "<current_exe_only_uri>X4602</current_exe_only_uri></software_ovelia></tarvex></updates>"
        << QStringList{"currentVersion=4.60", "exeOnlyVersion=4.60.2", "exeOnlyUri=X4602"};
    QTest::newRow("nothing to read") << "<updates/>" << keptExeOnly;
    QTest::newRow("malformed")
        << "<updates><datetime>2026-12-01</datetime><tarvex><software_ovelia><current_version>4.60"
           "</software_ovelia></tarvex></updates>"
        << keptExeOnly;
}

void TestCXmlParser::programRelease()
{
    QFETCH(QString, document);
    QFETCH(QStringList, release);

    CXmlParser parser;
    QCOMPARE(parser.parse(kFullCatalogue, CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(parser.parse(errorAnswer(descriptionEn("Busy")), CXmlParser::UnitCatalogue),
             int(CXmlParser::ErrorDocument));
    QCOMPARE(parser.parse(document, CXmlParser::ProgramRelease), int(CXmlParser::Read));
    QCOMPARE(heldFields(parser), release + withoutFields(kFullCatalogueFields, kReleaseFields));
}

void TestCXmlParser::errorTexts_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("fr");

    QTest::newRow("both texts") << errorAnswer(descriptionEn("Unknown unit") + descriptionFr("Unité inconnue"))
                                << "Unknown unit"
                                << "Unité inconnue";
    QTest::newRow("486 characters fit") << errorAnswer(descriptionEn(marked(486)) + descriptionFr(marked(486)))
                                        << marked(486) << marked(486);
    QTest::newRow("longer texts cut at 486") << errorAnswer(descriptionEn(marked(487)) + descriptionFr(marked(600)))
                                             << marked(487).left(486) << marked(600).left(486);
    QTest::newRow("no closing tag: up to the limit")
        << errorAnswer("<description_en>" + marked(600) + descriptionFr("Occupé")) << marked(600).left(486) << "Occupé";
    QTest::newRow("no closing tag: up to the end of the answer")
        << errorAnswer(descriptionEn("Busy") + "<description_fr>Occupé") << "Busy"
        << "Occupé</error></errors>";
    QTest::newRow("no opening tag") << errorAnswer("Busy</description_en>" + descriptionFr("Occupé")) << QString()
                                    << "Occupé";
    QTest::newRow("closing tag before the opening one")
        << errorAnswer("</description_en>" + descriptionFr("Occupé") + "<description_en>Busy") << QString() << "Occupé";
    QTest::newRow("empty texts") << errorAnswer(descriptionEn("") + descriptionFr("")) << QString() << QString();
    QTest::newRow("not XML at all") << "Internal error <errors> description_en: Busy" << QString() << QString();
}

void TestCXmlParser::errorTexts()
{
    QFETCH(QString, document);
    QFETCH(QString, en);
    QFETCH(QString, fr);

    CXmlParser parser;
    QCOMPARE(parser.parse(document, CXmlParser::UnitCatalogue), int(CXmlParser::ErrorDocument));
    QVERIFY(parser.hasError());
    QCOMPARE(parser.errorTextEn(), en);
    QCOMPARE(parser.errorTextFr(), fr);
}

// Error texts add up until an answer of either mode is read.
void TestCXmlParser::errorTextsAccumulate_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("unit catalogue") << int(CXmlParser::UnitCatalogue);
    QTest::newRow("program release") << int(CXmlParser::ProgramRelease);
}

void TestCXmlParser::errorTextsAccumulate()
{
    QFETCH(int, mode);

    CXmlParser parser;
    QCOMPARE(parser.parse(errorAnswer(descriptionEn(marked(600)) + descriptionFr("Unité inconnue")), mode),
             int(CXmlParser::ErrorDocument));
    QCOMPARE(parser.parse(errorAnswer(descriptionEn("Try later") + descriptionFr("Réessayez")), mode),
             int(CXmlParser::ErrorDocument));
    QVERIFY(parser.hasError());
    QCOMPARE(parser.errorTextEn(), marked(600).left(486) + "Try later");
    QCOMPARE(parser.errorTextFr(), QString("Unité inconnueRéessayez"));

    QCOMPARE(parser.parse(kFullCatalogue, mode), int(CXmlParser::Read));
    QVERIFY(!parser.hasError());
    QCOMPARE(parser.errorTextEn(), QString());
    QCOMPARE(parser.errorTextFr(), QString());
}

void TestCXmlParser::errorLeavesCatalogue()
{
    CXmlParser parser;
    QCOMPARE(parser.parse(kFullCatalogue, CXmlParser::UnitCatalogue), int(CXmlParser::Read));
    QCOMPARE(parser.parse(errorAnswer(descriptionEn("Busy") + descriptionFr("Occupé")), CXmlParser::UnitCatalogue),
             int(CXmlParser::ErrorDocument));
    const QStringList errorFields = {"error", "errorEn=Busy", "errorFr=Occupé"};
    QCOMPARE(heldFields(parser), kFullCatalogueFields + errorFields);
}

void TestCXmlParser::versionCode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");

    QTest::newRow("2.05") << "2.05" << 0x0205;
    QTest::newRow("255.255") << "255.255" << 0xffff;
    QTest::newRow("minor above 255") << "1.256" << -1;
    QTest::newRow("no minor") << "7" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestCXmlParser::versionCode()
{
    QFETCH(QString, text);
    QFETCH(int, code);

    QCOMPARE(CXmlParser::versionCode(text), code);
}

QTEST_MAIN(TestCXmlParser)
#include "testCXmlParser.moc"
