#pragma once
// The Language window: ten flags with their names; a click chooses the language, and the main
// window, told by the signal, translates itself at once.

#include <QWidget>

#include "ui_TLangForm.h"

class TLangForm : public QWidget {
    Q_OBJECT

public:
    explicit TLangForm(QWidget* parent = nullptr);

    Ui::TLangForm& Controls() { return ui; }

    // The click handler of every flag and name: the code is the control name's 4th and 5th characters.
    void LabENClick(QObject* sender);

signals:
    // A language code as the tables name it ("EN", "PL" …).
    void LanguageChosen(const QString& code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::TLangForm ui;
};
