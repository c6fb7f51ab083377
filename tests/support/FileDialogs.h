#pragma once
// Answering the file dialogs of window tests, which open them modally from the handler under test.

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <functional>

namespace support {

// Runs `fill` on the next file dialog once it is up, then accepts it (or rejects it when `fill`
// returns false). The watch belongs to `owner`: an answer still waiting goes when it goes.
inline void AnswerNextFileDialog(QObject* owner, std::function<bool(QFileDialog*)> fill)
{
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, fill] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        if (fill(dialog))
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
        else
            dialog->reject();
    });
    timer->start(5);
}

} // namespace support
