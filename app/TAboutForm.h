#pragma once
// The About window: name and version, the web-site link, the warranty notice and the credits.

#include <QWidget>

#include "ui_TAboutForm.h"

class TAboutForm : public QWidget {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);

    Ui::TAboutForm& Controls() { return ui; }

    void Label2Click();
    void Label2MouseEnter();
    void Label2MouseLeave();
    void Button1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Ui::TAboutForm ui;
    QString credits_;  // in English, as designed
};
