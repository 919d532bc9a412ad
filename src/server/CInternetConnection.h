#pragma once
#include <QDialog>
class CInternetConnection : public QDialog
{
    Q_OBJECT
};
