/*
 * Builds the about dialog: its title, version line and notice come from a table of texts per
 * language number, over a credit image stretched to fill the dialog. The constructor loads the
 * image, applies language 1 and sizes the version line. Each paint draws the image at the dialog's
 * current size. Each resize sizes the version line again, so it always covers the same top band of
 * the stretched image. slotSetLanguage changes only the texts, and only for a language number that
 * has a row in the table.
 */
#include "CAbout.h"

#include "TarvexResources.h"

#include "ui_AboutDlg.h"

#include <QIcon>
#include <QPaintEvent>
#include <QPainter>
#include <QRect>
#include <QResizeEvent>

namespace {

// The one version string fills the %1 of both the version line and the notice, in every language.
const char* const kVersion = "4.51";
// Appended unchanged after each language's title; its leading space separates it from the
// translated word.
const char* const kTitleSuffix = " Ovelia Tarvex Manager";

// The credit image's top band, which carries the maker's logo: its first 85 of 380 rows (the image is stretched
// with the dialog). Nothing but the version line is laid over it.
constexpr int kImageRows = 380;
// Because the image is stretched to the dialog, the band keeps this share of the dialog's height
// at any size: 85 of 380 rows is about 22 %.
constexpr int kLogoBandRows = 85;

const char* const kEnglishTitle = "About";
const char* const kEnglishVersion = "Version %1";
const char* const kEnglishNotice =
    "Ovelia Tarvex Manager %1\n"
    "Copyright © Ovelia. All rights reserved.\n"
    "\n"
    "This software is provided to authorised installers for programming Ovelia modules. It is provided \"as is\", "
    "without any warranty beyond what the applicable law requires.\n"
    "\n"
    "Flashing firmware into a vehicle module must follow the vehicle manufacturer's instructions.\n"
    "\n"
    "This software uses the following components, each under its own licence:\n"
    "- Qt: GNU Lesser General Public License version 3 (LGPL v3)\n"
    "- Qt WebEngine: GNU Lesser General Public License version 3 (LGPL v3); the Chromium it is built on: BSD-style "
    "licence, with Chromium's third-party components under their own licences\n"
    "- OpenSSL: Apache License 2.0\n"
    "- libusb: GNU Lesser General Public License version 2.1 (LGPL v2.1)\n"
    "- jsoncpp: MIT License\n"
    "- tinyxml2: zlib License\n"
    "The full licence texts are available from these projects.";

// One row of kAboutTexts: the number slotSetLanguage looks for, and the three texts it shows for
// it.
struct AboutTexts
{
    // Compared with the number slotSetLanguage gets; the first row that holds it is used.
    int language;
    const char* title;   // UTF-8, followed by kTitleSuffix
    const char* version; // UTF-8; %1 is the version
    const char* notice;  // UTF-8 plain text; %1 is the version
};

// Language 4 has no translation of these texts and shows the English ones.
const AboutTexts kAboutTexts[] = {
    {1, kEnglishTitle, kEnglishVersion, kEnglishNotice},
    {2, "À propos de", "Version %1",
     "Ovelia Tarvex Manager %1\n"
     "Copyright © Ovelia. Tous droits réservés.\n"
     "\n"
     "Ce logiciel est fourni aux installateurs agréés pour la programmation des modules Ovelia. Il est fourni "
     "« tel quel », sans aucune garantie au-delà de ce qu'exige la loi applicable.\n"
     "\n"
     "La programmation du micrologiciel d'un module de véhicule doit suivre les instructions du constructeur du "
     "véhicule.\n"
     "\n"
     "Ce logiciel utilise les composants suivants, chacun sous sa propre licence :\n"
     "- Qt : GNU Lesser General Public License version 3 (LGPL v3)\n"
     "- Qt WebEngine : GNU Lesser General Public License version 3 (LGPL v3) ; le Chromium sur lequel il repose : "
     "licence de type BSD, les composants tiers de Chromium étant sous leurs propres licences\n"
     "- OpenSSL : licence Apache 2.0\n"
     "- libusb : GNU Lesser General Public License version 2.1 (LGPL v2.1)\n"
     "- jsoncpp : licence MIT\n"
     "- tinyxml2 : licence zlib\n"
     "Les textes complets de ces licences sont disponibles auprès de ces projets."},
    {3, "О программе", "Версия %1",
     "Ovelia Tarvex Manager %1\n"
     "© Ovelia. Все права защищены.\n"
     "\n"
     "Данное программное обеспечение предоставляется авторизованным установщикам для программирования блоков "
     "Ovelia. Оно предоставляется «как есть», без каких-либо гарантий, кроме предусмотренных применимым "
     "законодательством.\n"
     "\n"
     "Прошивка микропрограммы в блок транспортного средства должна выполняться в соответствии с инструкциями "
     "производителя транспортного средства.\n"
     "\n"
     "Данное программное обеспечение использует следующие компоненты, каждый под своей лицензией:\n"
     "- Qt: GNU Lesser General Public License версии 3 (LGPL v3)\n"
     "- Qt WebEngine: GNU Lesser General Public License версии 3 (LGPL v3); Chromium, на котором он основан: "
     "лицензия типа BSD, сторонние компоненты Chromium — под собственными лицензиями\n"
     "- OpenSSL: лицензия Apache 2.0\n"
     "- libusb: GNU Lesser General Public License версии 2.1 (LGPL v2.1)\n"
     "- jsoncpp: лицензия MIT\n"
     "- tinyxml2: лицензия zlib\n"
     "Полные тексты этих лицензий доступны в соответствующих проектах."},
    {4, kEnglishTitle, kEnglishVersion, kEnglishNotice},
};

} // namespace

CAbout::CAbout(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::AboutDlg>())
{
    initTarvexResources();
    ui->setupUi(this);

    // A missing image leaves a null pixmap, and with it the plain dialog background.
    m_background = QPixmap(QStringLiteral(":/images/credit_ovelia.png"));

    // The OK button's image stays the same in every language, because slotSetLanguage changes only
    // the title, the version line and the notice.
    showButtonImage(ui->push_OK, QStringLiteral(":/images/English/ok.png"));

    // m_language starts at 1 from its declaration, so a new dialog shows the English texts until
    // another language is set.
    slotSetLanguage(m_language);
    // Sized here as well as on resize, so the version line covers the band before any resize event
    // arrives.
    keepLogoClear();

    connect(ui->push_OK, &QPushButton::clicked, this, &CAbout::close);
}

CAbout::~CAbout() = default;

void CAbout::showAt(const QRect& mainWindowGeometry)
{
    // With a main window at (100, 50) sized 800 x 600, the dialog's corner goes to (300, 250).
    move(mainWindowGeometry.x() + mainWindowGeometry.width() / 4,
         mainWindowGeometry.y() + mainWindowGeometry.height() / 3);
    setModal(true);
    show();
}

// A number with no row, such as 0 or 5, changes nothing: m_language and every text keep their
// values. Language 4 has its own row, so language() reports 4 even though the English texts are
// shown.
void CAbout::slotSetLanguage(int i)
{
    for (const AboutTexts& texts : kAboutTexts) {
        if (texts.language != i)
            continue;
        m_language = i;
        setWindowTitle(QStringLiteral("%1%2").arg(QString::fromUtf8(texts.title), QLatin1String(kTitleSuffix)));
        ui->label_versionDate->setText(QString::fromUtf8(texts.version).arg(QLatin1String(kVersion)));
        ui->textEdit_credit->setPlainText(QString::fromUtf8(texts.notice).arg(QLatin1String(kVersion)));
        return;
    }
}

void CAbout::resizeEvent(QResizeEvent* event)
{
    // The label's height comes from the new height(), set before the base handler runs.
    keepLogoClear();
    QDialog::resizeEvent(event);
}

// Rounds up, so the label never falls short of the band: a dialog 400 high gives (400 × 85 + 379)
// / 380 = 90, where the exact share is 89.47.
void CAbout::keepLogoClear()
{
    // The version line fills the logo's band, opposite the logo; the notice starts below it.
    ui->label_versionDate->setFixedHeight((height() * kLogoBandRows + kImageRows - 1) / kImageRows);
}

void CAbout::paintEvent(QPaintEvent* event)
{
    // Drawn on every paint at the dialog's current size, so the image follows any resize.
    if (!m_background.isNull()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), m_background);
    }
    // The base painting runs after the image is drawn, so the image stays underneath.
    QDialog::paintEvent(event);
}
