#pragma once

#include <QObject>

// Placeholder: the catalogue parser is being written.
class CXmlParser : public QObject
{
    Q_OBJECT
};
