#pragma once
// Answering the file dialogs of window tests, which open them modally from the handler under test.

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPointer>
#include <QTest>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace support {

// Types `name` into the dialog's name field, as a user does. Once the folder's listing has come
// in, a file selected earlier (the name offered, or the one picked in the last round) is selected
// in the list, and a selection wins over the typed name; a user typing into the focused field
// clears it, a field set without focus does not. So the list's selection is cleared first.
inline void TypeFileName(QFileDialog* dialog, const QString& name)
{
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
        if (view->selectionModel())
            view->selectionModel()->clearSelection();
    if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit"))
        field->setText(name);
    else
        dialog->selectFile(name);
}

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
        if (!fill(dialog)) {
            dialog->reject();
            return;
        }
        static_cast<QDialog*>(dialog)->accept();  // protected in QFileDialog, public in QDialog
        // A dialog that did not take the answer (a name it does not accept) would wait for ever;
        // it is cancelled instead, so that the test fails on what follows rather than hanging.
        if (dialog->isVisible()) {
            qWarning("the file dialog did not take the answer given: %s", qPrintable(dialog->selectedFiles().join(' ')));
            dialog->reject();
        }
    });
    timer->start(5);
}

// A modal dialog that no answer is waiting for would hold the test until the test's time ran
// out, and the log would not say which. One that stays up for `seconds` fails the test function
// running, is named in the log and is cancelled, so that the test goes on to its end.
inline void FailOnForgottenDialogs(QObject* owner, int seconds = 30)
{
    struct Watch {
        QPointer<QWidget> modal;
        QElapsedTimer up;
    };
    auto watch = std::make_shared<Watch>();
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [watch, seconds] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != watch->modal) {
            watch->modal = modal;
            watch->up.start();
            return;
        }
        if (!modal || watch->up.elapsed() < seconds * 1000)
            return;
        const QByteArray what = QByteArray(modal->metaObject()->className()) + " \"" + modal->windowTitle().toUtf8() +
                                "\" (" + modal->objectName().toUtf8() + ") was left open with no answer waiting";
        watch->modal = nullptr;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTest::qFail(what.constData(), __FILE__, __LINE__);
    });
    timer->start(500);
}

} // namespace support
