#pragma once
// Every message to the user goes through here: a box with one OK button, or a question with Yes
// and No. Tests replace the presenters to see what would have been shown without a modal box.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace platform {

enum class MessageKind { Warning, Error, Information };

using MessagePresenter =
    std::function<void(QWidget* parent, MessageKind kind, const QString& caption, const QString& text)>;

// A warning box; callers pass texts that have been translated already.
void ShowWarning(QWidget* parent, const QString& caption, const QString& text);

// An information box, such as the summary at the end of a batch.
void ShowInformation(QWidget* parent, const QString& caption, const QString& text);

// An information box with buttons of the caller's before its OK button, such as a batch's summary
// that offers to open the output folder: the index of the button pressed, or -1 for OK (and for
// the box closed). While a message presenter stands in for the boxes, it is shown this box as any
// information box, and the button pressed is the one the button presser gives (OK without one).
int ShowInformation(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons);
using ButtonPresser = std::function<int(const QStringList& buttons)>;
ButtonPresser SetInformationButtonPresser(ButtonPresser presser);

// The report of an error that escaped an event handler: the error's text in an error box.
void ShowError(QWidget* parent, const QString& text);

// Replaces the presenter; returns the previous one. An empty function restores the real box.
MessagePresenter SetMessagePresenter(MessagePresenter presenter);

using QuestionPresenter = std::function<bool(QWidget* parent, const QString& caption, const QString& text)>;

// A question box with Yes and No, No the default; true for Yes. Texts are translated already.
bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);

// Replaces the question presenter; returns the previous one. An empty function restores the box.
QuestionPresenter SetQuestionPresenter(QuestionPresenter presenter);

using ChoicePresenter =
    std::function<int(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons)>;

// A question with one button per choice, the last one the escape, `defaultChoice` the one Enter
// presses; the index of the button pressed (the last one when the box is closed). Texts are
// translated already.
int AskChoice(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons,
              int defaultChoice = 0);

// Replaces the choice presenter; returns the previous one. An empty function restores the box.
ChoicePresenter SetChoicePresenter(ChoicePresenter presenter);

} // namespace platform
