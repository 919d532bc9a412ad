#pragma once
#include <QObject>
class CLoadFile : public QObject
{
    Q_OBJECT
};
