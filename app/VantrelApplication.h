#pragma once
// The application object. An error that escapes any event handler is reported in a box with
// its text, and the program goes on.

#include <QApplication>

class VantrelApplication : public QApplication {
public:
    VantrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
