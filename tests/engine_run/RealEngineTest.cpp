// Card discovery with the real engine: it lists at least the processor it runs on, so the
// application offers that card and keeps its tabs.
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "platform/qt/MessageBox.h"

class RealEngineTest : public QObject {
    Q_OBJECT

private slots:
    void discoveryListsTheEnginesDevices()
    {
        namespace fs = std::filesystem;
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        qputenv("TEMP", temp.path().toUtf8());
        const fs::path work = fs::path(temp.path().toStdString()) / "QORX";
        fs::create_directories(work / "models");
        fs::copy_file(REAL_ENGINE_PATH, work / "qorx.exe");

        QStringList messages;
        platform::SetMessagePresenter(
            [&messages](QWidget*, platform::MessageKind, const QString&, const QString& text) { messages << text; });
        TForm1 form;
        messages.clear();
        form.DiscoverCards();

        Ui::TForm1& ui = form.Controls();
        QVERIFY(ui.GpuCheckItems->count() >= 1);
        auto* first = qobject_cast<QCheckBox*>(ui.GpuCheckItems->itemAt(0)->widget());
        QVERIFY(first);
        QVERIFY(!first->text().trimmed().isEmpty());
        QVERIFY(!first->text().contains(']'));
        QVERIFY(!ui.PageControl1->isHidden());
        QVERIFY(ui.DisabledPanel->isHidden());
        QVERIFY(messages.isEmpty());
        platform::SetMessagePresenter({});
    }
};

int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    RealEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RealEngineTest.moc"
