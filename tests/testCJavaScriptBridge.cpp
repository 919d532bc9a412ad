#include <QTest>

class TestCJavaScriptBridge : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestCJavaScriptBridge)
#include "testCJavaScriptBridge.moc"
