// Engine runs, card discovery and the settings file. The work is done in engine/run and
// Settings; these handlers read and set the controls.
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QDir>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/run/EngineCommand.h"
#include "engine/run/EngineOutput.h"
#include "engine/run/EngineProcess.h"
#include "engine/run/TimeLeft.h"
#include "EngineList.h"
#include "platform/Rounding.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "Settings.h"
#include "TForm1.h"
#include "Translation.h"

void TForm1::ConnectEngineHandlers()
{
    // The card items exist only once discovery has made them; DiscoverCards binds their clicks.
    connect(ui.Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
}

app::EngineListSetup TForm1::WindowEngineSetup()
{
    app::EngineListSetup setup;
    setup.tile = ui.UpDown1->position();
    setup.card = ChosenCardIndex();
    setup.progress = [this](double percent) { SetProgress(percent); };
    setup.translate = [](const QString& text) { return app::TranslateText(text); };
    return setup;
}

void TForm1::ShowTimeLeft(std::optional<long long> Seconds)
{
    // Only the picture pages have the label; a batch's rings go without.
    QString text;
    if (Seconds && ActiveProgressBar == ui.Bar1)
        text = app::TranslateText("Time left:") + QLatin1Char(' ') + engine::ClockText(*Seconds);
    if (ui.TimeLeftLabel->text() != text)
        ui.TimeLeftLabel->setText(text);
}

void TForm1::ShowBatchProgress(std::optional<int> Percent, std::optional<long long> SecondsLeft)
{
    if (!Percent) {
        if (!titleBeforeBatch_.isEmpty())
            setWindowTitle(std::exchange(titleBeforeBatch_, QString()));
        return;
    }
    if (titleBeforeBatch_.isEmpty())
        titleBeforeBatch_ = windowTitle();
    QString title = QStringLiteral("%1 %").arg(*Percent);
    if (SecondsLeft)
        title += QStringLiteral(" · ") + app::TranslateText("Time left:") + QLatin1Char(' ') + engine::ClockText(*SecondsLeft);
    setWindowTitle(title + QStringLiteral(" — ") + titleBeforeBatch_);
}

void TForm1::SetProgress(double Value)
{
    if (ActiveProgressBar)
        ActiveProgressBar->setValue(platform::RoundHalfEven(Value));
}

QString TForm1::ChosenCardIndex() const
{
    const QList<QCheckBox*>& items = DeviceItems;
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->isChecked())
            return QString::number(i);
    return QStringLiteral("0");
}

void TForm1::DiscoverCards()
{
    const std::optional<QByteArray> output = engine::ReadEngineOutput(
        engine::EngineProgramPath(), engine::CardDiscoveryArguments(engine::EngineModelsPath()));
    if (!output)
        return;
    const QList<engine::ListedDevice> devices = engine::ListedDevices(QString::fromUtf8(*output));
    if (devices.isEmpty())
        ShowUnsupportedCardPanel();

    qDeleteAll(DeviceItems);
    DeviceItems.clear();
    // The engine numbers its devices in the order listed, the processor among them; the processor
    // stands under its own label, the graphics cards under theirs.
    for (const engine::ListedDevice& device : devices) {
        QGroupBox* group = device.processor ? ui.CpuCheck : ui.GpuCheck;
        QVBoxLayout* layout = device.processor ? ui.CpuCheckItems : ui.GpuCheckItems;
        auto* item = new QCheckBox(device.name, group);
        // Each item takes an equal share of the group's height.
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(item);
        const int index = DeviceItems.size();
        DeviceItems << item;
        connect(item, &QCheckBox::clicked, this, [this, index] { GpuCheckItemClick(index); });
    }
    ShowDeviceGroups();
}

void TForm1::ShowDeviceGroups()
{
    bool processor = false, cards = false;
    for (QCheckBox* item : DeviceItems)
        (item->parentWidget() == ui.CpuCheck ? processor : cards) = true;
    ui.CpuCheck->setVisible(processor);
    // Without a graphics card the group says so, and the advice on choosing between cards, which
    // speaks of video memory and drivers, is left out.
    ui.NoCardLabel->setVisible(processor && !cards);
    ui.Label2->setVisible(cards || !processor);
}

void TForm1::ShowUnsupportedCardPanel()
{
    // The panel stands in the pages' place in the window's layout.
    ui.PageControl1->hide();
    ui.DisabledPanel->show();
}

void TForm1::LoadSettings()
{
    app::RemoveStraySettingsFiles(QFileInfo(app::SettingsFilePath()).path());
    const app::StoredSettings stored = app::ReadSettingsFile(app::SettingsFilePath());
    ui.UpDown1->setPosition(std::clamp(stored.tileSize, 0, 1024));
    LanguageCode = stored.languageCode;
    const QList<QCheckBox*>& items = DeviceItems;
    if (stored.cardIndex >= 0 && stored.cardIndex < items.size())
        items[stored.cardIndex]->setChecked(true);
    // A card that is gone (another machine, a removed card) leaves the processor, device 0, to
    // run the engine, as `vantrel --batch` does; the user is told. With no card listed at all the
    // driver page says what is wrong.
    if (stored.cardIndex >= items.size() && !items.isEmpty()) {
        // Told before the window is translated: the table of the language just read goes first.
        app::TranslateWindow(LanguageCode, nullptr);
        platform::ShowWarning(
            this, app::TranslateText("Settings"),
            app::TranslateText("The graphics card %1 chosen in the settings does not exist; the processor is used instead.")
                .arg(stored.cardIndex));
    }
    SettingsLoaded = true;
}

void TForm1::SaveSettings()
{
    if (!SettingsLoaded)
        return;
    WriteSettings();
}

bool TForm1::WriteSettings()
{
    const QString file = app::SettingsFilePath();
    QDir().mkpath(QFileInfo(file).path());
    const int card = app::ParseNumber(ChosenCardIndex(), 0);
    return app::WriteSettingsFile(file, ui.UpDown1->position(), card, LanguageCode);
}

void TForm1::Button3Click()
{
    // The values on the page are the user's choice, so they are written even when start-up never
    // got as far as loading the file; and they are written again at the end.
    SettingsLoaded = true;
    if (!WriteSettings())
        platform::ShowWarning(this, app::TranslateText("Settings"),
                              app::TranslateText("The settings could not be saved:") + "\n" +
                                  QDir::toNativeSeparators(app::SettingsFilePath()));
}

void TForm1::GpuCheckItemClick(int Index)
{
    const QList<QCheckBox*>& items = DeviceItems;
    if (Index < 0 || Index >= items.size() || !items[Index]->isChecked())
        return;
    for (int i = 0; i < items.size(); ++i)
        if (i != Index)
            items[i]->setChecked(false);
}
