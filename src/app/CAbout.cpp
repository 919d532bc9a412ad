#include "CAbout.h"

#include "TarvexResources.h"

#include "ui_AboutDlg.h"

#include <QIcon>
#include <QPaintEvent>
#include <QPainter>
#include <QRect>

namespace {

const char* const kVersion = "4.51";
const char* const kVersionSuffix = " Version";
const char* const kTitleSuffix = " Ovelia Tarvex Manager";

const char* const kEnglishTitle = "About";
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
    "- libusb: GNU Lesser General Public License version 2.1 (LGPL v2.1)\n"
    "- jsoncpp: MIT License\n"
    "- tinyxml2: zlib License\n"
    "The full licence texts are available from these projects.";

struct AboutTexts
{
    int language;
    const char* title;  // UTF-8, followed by kTitleSuffix
    const char* notice; // UTF-8 plain text; %1 is the version
};

// Language 4 has no translation of these texts and shows the English ones.
const AboutTexts kAboutTexts[] = {
    {1, kEnglishTitle, kEnglishNotice},
    {2, "À propos de",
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
     "- libusb : GNU Lesser General Public License version 2.1 (LGPL v2.1)\n"
     "- jsoncpp : licence MIT\n"
     "- tinyxml2 : licence zlib\n"
     "Les textes complets de ces licences sont disponibles auprès de ces projets."},
    {3, "О программе",
     "Ovelia Tarvex Manager %1\n"
     "© Ovelia. Все права защищены.\n"
     "\n"
     "Данное программное обеспечение предоставляется авторизованным установщикам для программирования модулей "
     "Ovelia. Оно предоставляется «как есть», без каких-либо гарантий, кроме предусмотренных применимым "
     "законодательством.\n"
     "\n"
     "Прошивка микропрограммы в модуль транспортного средства должна выполняться в соответствии с инструкциями "
     "производителя транспортного средства.\n"
     "\n"
     "Данное программное обеспечение использует следующие компоненты, каждый под своей лицензией:\n"
     "- Qt: GNU Lesser General Public License версии 3 (LGPL v3)\n"
     "- libusb: GNU Lesser General Public License версии 2.1 (LGPL v2.1)\n"
     "- jsoncpp: лицензия MIT\n"
     "- tinyxml2: лицензия zlib\n"
     "Полные тексты этих лицензий доступны в соответствующих проектах."},
    {4, kEnglishTitle, kEnglishNotice},
};

} // namespace

CAbout::CAbout(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::AboutDlg>())
{
    initTarvexResources();
    ui->setupUi(this);

    // A missing image leaves a null pixmap, and with it the plain dialog background.
    m_background = QPixmap(QStringLiteral(":/images/credit_ovelia.png"));

    showButtonImage(ui->push_OK, QStringLiteral(":/images/English/ok.png"));

    ui->label_versionDate->setText(QStringLiteral("%1%2").arg(QLatin1String(kVersion), QLatin1String(kVersionSuffix)));
    slotSetLanguage(m_language);

    connect(ui->push_OK, &QPushButton::clicked, this, &CAbout::close);
}

CAbout::~CAbout() = default;

void CAbout::showAt(const QRect& mainWindowGeometry)
{
    move(mainWindowGeometry.x() + mainWindowGeometry.width() / 4,
         mainWindowGeometry.y() + mainWindowGeometry.height() / 3);
    setModal(true);
    show();
}

void CAbout::slotSetLanguage(int i)
{
    for (const AboutTexts& texts : kAboutTexts) {
        if (texts.language != i)
            continue;
        m_language = i;
        setWindowTitle(QStringLiteral("%1%2").arg(QString::fromUtf8(texts.title), QLatin1String(kTitleSuffix)));
        ui->textEdit_credit->setPlainText(QString::fromUtf8(texts.notice).arg(QLatin1String(kVersion)));
        return;
    }
}

void CAbout::paintEvent(QPaintEvent* event)
{
    // Drawn on every paint at the dialog's current size, so the image follows any resize.
    if (!m_background.isNull()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), m_background);
    }
    QDialog::paintEvent(event);
}
