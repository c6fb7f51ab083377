#pragma once
// The main window: six pages of work and settings, the shared viewer and lists, the menus.

#include <QMainWindow>

#include "MainWindowState.h"
#include "ui_TForm1.h"

class QLabel;

class TForm1 : public QMainWindow, public MainWindowState {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1& Controls() { return ui; }

    // A processing job: the four Start buttons off and Stop on, or the reverse.
    void BeginJob();
    void EndJob();

    // Event handlers, named after their control and event.
    void StopButtonClick();
    void TabSheet1Show();
    void TabSheet2Show();
    void TabSheet8Show();
    void TabSheet3Show();
    void TabSheet8Resize();
    void TabSheet6Resize();
    void MenuItem6Click();   // Exit
    void MenuItem12Click();  // General
    void MenuItem9Click();   // Help
    void MenuItem11Click();  // Website
    void MenuItem5Click();   // Test folder
    void Label6Click();
    void Label7Click();
    void Label8Click();
    void Label6MouseEnter(QLabel* label);
    void Label6MouseLeave(QLabel* label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void ConnectHandlers();
    void MoveSharedControls(QWidget* page, std::initializer_list<QWidget*> controls, QWidget* startButton);
    void PageResized();

    Ui::TForm1 ui;
    bool firstShow_ = true;
};
