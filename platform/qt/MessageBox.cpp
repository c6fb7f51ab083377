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

namespace {
QuestionPresenter& CurrentQuestionPresenter()
{
    static QuestionPresenter presenter;
    return presenter;
}
} // namespace

bool AskYesNo(QWidget* parent, const QString& caption, const QString& text)
{
    if (CurrentQuestionPresenter())
        return CurrentQuestionPresenter()(parent, caption, text);
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QuestionPresenter SetQuestionPresenter(QuestionPresenter presenter)
{
    QuestionPresenter previous = std::move(CurrentQuestionPresenter());
    CurrentQuestionPresenter() = std::move(presenter);
    return previous;
}

MessagePresenter SetMessagePresenter(MessagePresenter presenter)
{
    MessagePresenter previous = std::move(CurrentPresenter());
    CurrentPresenter() = std::move(presenter);
    return previous;
}

} // namespace platform
