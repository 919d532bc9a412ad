#include <QTest>

class TesttestCInternetConnection : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TesttestCInternetConnection)
#include "testCInternetConnection.moc"
