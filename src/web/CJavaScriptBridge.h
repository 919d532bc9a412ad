#pragma once

#include <QObject>

// Placeholder: the page bridge is being written.
class CJavaScriptBridge : public QObject
{
    Q_OBJECT
};
