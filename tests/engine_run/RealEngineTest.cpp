// Card discovery with the real engine: it lists the processor it runs on and the graphics devices
// of the system's Vulkan driver, so the application offers them and keeps its tabs.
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

        // The processor under its own label, and the devices of the system's Vulkan driver (the
        // software one where the project's packages are installed) as graphics cards.
        Ui::TForm1& ui = form.Controls();
        const QList<QCheckBox*> processor = ui.CpuCheck->findChildren<QCheckBox*>();
        QCOMPARE(processor.size(), 1);
        QVERIFY(!processor[0]->text().trimmed().isEmpty());
        QVERIFY(!processor[0]->text().contains(']'));
        QCOMPARE(form.DeviceChoices().value(0), processor[0]);
        QStringList cards;
        for (QCheckBox* item : ui.GpuCheck->findChildren<QCheckBox*>())
            cards << item->text();
        QVERIFY2(!cards.filter("llvmpipe").isEmpty(), qPrintable(cards.join(", ")));
        QVERIFY(!ui.Label2->isHidden());
        QVERIFY(ui.NoCardLabel->isHidden());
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
