#include <QTest>

class TesttestCLogin : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TesttestCLogin)
#include "testCLogin.moc"
