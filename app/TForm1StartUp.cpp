// Start-up, languages and the secondary windows.
#include <exception>

#include "engine/Provisioning.h"
#include "platform/qt/MessageBox.h"
#include "processing/ScratchFiles.h"
#include "TAboutForm.h"
#include "TForm1.h"
#include "TLangForm.h"
#include "Translation.h"

void TForm1::ConnectStartUpHandlers()
{
    connect(ui.MenuItem13, &QAction::triggered, this, &TForm1::MenuItem13Click);
    connect(ui.MenuItem10, &QAction::triggered, this, &TForm1::MenuItem10Click);
}

void TForm1::StartUp()
{
    // Each step needs the one before: discovery runs the unpacked engine, the settings pick a card
    // from the list discovery made, and the translation uses the language the settings name.
    // A failing step is reported and the rest are skipped; the window opens all the same, and
    // settings that were never loaded are never saved over the user's file.
    try {
        processing::RemoveStaleScratchFiles();
        engine::ProvisionEngineFilesInTurn();
        DiscoverCards();
        LoadSettings();
        app::TranslateWindow(LanguageCode, this);
    } catch (const std::exception& error) {
        platform::ShowError(this, QString::fromUtf8(error.what()));
    }
}

void TForm1::AttachLanguageWindow(TLangForm* languages)
{
    LangForm = languages;
    connect(languages, &TLangForm::LanguageChosen, this, &TForm1::SetLanguage);
}

void TForm1::SetLanguage(const QString& code)
{
    LanguageCode = code;
    app::TranslateWindow(code, this);
    if (AboutForm)
        app::TranslateCaptions(AboutForm);
    ReserveSuggestionRoom();
}

void TForm1::MenuItem13Click()
{
    if (!LangForm)
        return;
    LangForm->show();
    LangForm->raise();
    LangForm->activateWindow();
}

void TForm1::MenuItem10Click()
{
    if (!AboutForm)
        return;
    // It speaks the language of the main window, whichever was chosen before it was first shown.
    app::TranslateCaptions(AboutForm);
    AboutForm->show();
    AboutForm->raise();
    AboutForm->activateWindow();
}
