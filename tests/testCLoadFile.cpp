#include <QTest>

class TesttestCLoadFile : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TesttestCLoadFile)
#include "testCLoadFile.moc"
