/*
 * Asks for the quality of a picture about to be saved. AskSaveQuality hands the question to the
 * presenter if one is set, otherwise to a modal dialog built anew for each call. The presenter is
 * shared by the whole program, so whoever replaces it should put back the one
 * SetSaveQualityPresenter returned.
 */
#include "SaveQuality.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <utility>

#include "viewer/ImageOpening.h"
#include "Translation.h"

namespace app {

namespace {

// Made at first use and empty until one is set, which AskSaveQuality takes to mean the dialog.
SaveQualityPresenter& Presenter()
{
    static SaveQualityPresenter presenter;
    return presenter;
}

std::optional<viewer::ExportQuality> ShowQualityDialog(QWidget* parent, const QString& fileName,
                                                       const viewer::ExportQuality& initial)
{
    // Every other extension is treated as JPEG from here on.
    const bool webp = viewer::LowerExtension(fileName) == QLatin1String(".webp");
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveQualityDialog"));
    dialog.setWindowTitle(TranslateText("Save as"));
    auto* form = new QFormLayout(&dialog);
    auto* name = new QLabel(QFileInfo(fileName).fileName(), &dialog);
    // Left to detect the format itself, the label could render a file name holding tags as rich
    // text.
    name->setTextFormat(Qt::PlainText);
    form->addRow(name);
    QCheckBox* lossless = nullptr;
    if (webp) {
        lossless = new QCheckBox(TranslateText("lossless"), &dialog);
        lossless->setObjectName(QStringLiteral("SaveLosslessCheck"));
        lossless->setChecked(initial.webpLossless);
        form->addRow(lossless);
    }
    auto* quality = new QSpinBox(&dialog);
    quality->setObjectName(QStringLiteral("SaveQualitySpin"));
    // The range comes before the value: a spin box starts with 0 to 99 and would cut a stored 100
    // down to 99.
    quality->setRange(1, 100);
    quality->setValue(webp ? initial.webpQuality : initial.jpegQuality);
    form->addRow(TranslateText("Quality"), quality);
    if (lossless) {
        // toggled fires only on a later change, so the first state is set by hand.
        quality->setEnabled(!lossless->isChecked());
        QObject::connect(lossless, &QCheckBox::toggled, quality, [quality](bool on) { quality->setEnabled(!on); });
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Starting from a copy keeps the other format's settings: a JPEG answer leaves both WebP
    // fields as they were.
    viewer::ExportQuality chosen = initial;
    if (webp) {
        chosen.webpLossless = lossless->isChecked();
        // Taken even when lossless is ticked, so the number is still there once it is unticked.
        chosen.webpQuality = quality->value();
    } else {
        chosen.jpegQuality = quality->value();
    }
    return chosen;
}

} // namespace

std::optional<viewer::ExportQuality> AskSaveQuality(QWidget* parent, const QString& fileName,
                                                    const viewer::ExportQuality& initial)
{
    if (Presenter())
        return Presenter()(parent, fileName, initial);
    return ShowQualityDialog(parent, fileName, initial);
}

SaveQualityPresenter SetSaveQualityPresenter(SaveQualityPresenter presenter)
{
    return std::exchange(Presenter(), std::move(presenter));
}

} // namespace app
