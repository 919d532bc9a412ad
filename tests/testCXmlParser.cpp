#include <QTest>

class TesttestCXmlParser : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(TesttestCXmlParser)
#include "testCXmlParser.moc"
