#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

namespace {
MessagePresenter& CurrentPresenter()
{
    static MessagePresenter presenter;
    return presenter;
}

void Present(QWidget* parent, MessageKind kind, const QString& caption, const QString& text)
{
    if (CurrentPresenter()) {
        CurrentPresenter()(parent, kind, caption, text);
        return;
    }
    QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Warning, caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

void ShowWarning(QWidget* parent, const QString& caption, const QString& text)
{
    Present(parent, MessageKind::Warning, caption, text);
}

void ShowError(QWidget* parent, const QString& text)
{
    Present(parent, MessageKind::Error, QApplication::applicationDisplayName(), text);
}

MessagePresenter SetMessagePresenter(MessagePresenter presenter)
{
    MessagePresenter previous = std::move(CurrentPresenter());
    CurrentPresenter() = std::move(presenter);
    return previous;
}

} // namespace platform
