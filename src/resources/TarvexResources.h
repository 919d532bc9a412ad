#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Registers the compiled-in images. They sit in a static library, where the linker keeps them only when
// something refers to them: every widget that shows one calls this first (calling it again is harmless).
inline void initTarvexResources()
{
    Q_INIT_RESOURCE(resources);
}

// Shows a compiled-in image on a button, without text, at the image's own size. The icon is made from the
// path so that a high-density screen gets the image's "@2x" copy; an empty or missing path shows none.
inline void showButtonImage(QAbstractButton* button, const QString& path)
{
    const QPixmap image(path);
    button->setText(QString());
    button->setIcon(image.isNull() ? QIcon() : QIcon(path));
    button->setIconSize(image.isNull() ? QSize() : image.size());
}
