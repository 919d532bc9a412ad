#pragma once

#include <QDialog>

// Placeholder: the login dialog is being written.
class CLogin : public QDialog
{
    Q_OBJECT
};
