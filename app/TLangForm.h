#pragma once
// The Language window: ten flags with their names; a click translates the main window at once.

#include <QWidget>

#include "ui_TLangForm.h"

class TForm1;

class TLangForm : public QWidget {
    Q_OBJECT

public:
    TLangForm(TForm1* mainWindow, QWidget* parent = nullptr);

    Ui::TLangForm& Controls() { return ui; }

    // The click handler of every flag and name: the code is the control name's 4th and 5th characters.
    void LabENClick(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::TLangForm ui;
    TForm1* mainWindow_;
};
