#include "MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <algorithm>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {
// Qt sizes a message box to its text and gives its title only 50 pixels more than the title's
// own width; a desktop's title bar also holds the window's icon and buttons, so a long title over
// a short message came out cut off ("Batch finis…"). This box is made wide enough for both.
class TitledMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // The base class runs first: width() is comparable with the title's need only after the text
    // has been laid out.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);  // sizes the box to its text
        constexpr int kTitleBarExtras = 160;  // the icon, three buttons and the gaps between them
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        // A 300-pixel title needs 300 + 160 = 460: a 350-pixel box grows to 460, a 500-pixel one
        // stays.
        int needed = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBarExtras;
        if (const QScreen* shown = screen())
            needed = std::min(needed, shown->availableGeometry().width());
        if (width() < needed)
            setFixedWidth(needed);
    }
};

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
    const QMessageBox::Icon icon = kind == MessageKind::Error         ? QMessageBox::Critical
                                   : kind == MessageKind::Information ? QMessageBox::Information
                                                                      : QMessageBox::Warning;
    TitledMessageBox box(icon, caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

void ShowWarning(QWidget* parent, const QString& caption, const QString& text)
{
    Present(parent, MessageKind::Warning, caption, text);
}

void ShowInformation(QWidget* parent, const QString& caption, const QString& text)
{
    Present(parent, MessageKind::Information, caption, text);
}

namespace {
ButtonPresser& CurrentButtonPresser()
{
    static ButtonPresser presser;
    return presser;
}
} // namespace

int ShowInformation(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons)
{
    // The presenter receives the text first and only then is the presser asked; a presser set
    // without a presenter has no effect.
    if (CurrentPresenter()) {
        CurrentPresenter()(parent, MessageKind::Information, caption, text);
        return CurrentButtonPresser() ? CurrentButtonPresser()(buttons) : -1;
    }
    TitledMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    QList<QAbstractButton*> made;
    for (const QString& button : buttons)
        made << box.addButton(button, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    // Closing the box or pressing Escape counts as OK. Being absent from `made`, OK gives -1 from
    // indexOf; with two buttons added the results are 0, 1 or -1.
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return int(made.indexOf(box.clickedButton()));
}

ButtonPresser SetInformationButtonPresser(ButtonPresser presser)
{
    ButtonPresser previous = std::move(CurrentButtonPresser());
    // The assignment must follow the move, which leaves the slot in an unspecified state.
    CurrentButtonPresser() = std::move(presser);
    return previous;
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
    TitledMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Closing the box is not Yes, so it gives false.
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

namespace {
ChoicePresenter& CurrentChoicePresenter()
{
    static ChoicePresenter presenter;
    return presenter;
}
} // namespace

int AskChoice(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons,
              int defaultChoice)
{
    // The presenter is not told the default choice, and its index is returned as it is.
    if (CurrentChoicePresenter())
        return CurrentChoicePresenter()(parent, caption, text, buttons);
    TitledMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> made;
    // The last button alone gets the reject role; a single button is therefore both the escape and
    // the default.
    for (int i = 0; i < buttons.size(); ++i)
        made << box.addButton(buttons[i], i + 1 == buttons.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    if (!made.isEmpty()) {
        box.setEscapeButton(made.last());
        // A default index outside the list falls back to the first button: with three buttons, 5
        // selects index 0.
        box.setDefaultButton(qobject_cast<QPushButton*>(made.value(defaultChoice, made.first())));
    }
    box.exec();
    const int chosen = int(made.indexOf(box.clickedButton()));
    // A click not found in `made` counts as the last choice, index 2 of three. An empty list gives
    // 0 - 1 = -1.
    return chosen < 0 ? int(buttons.size()) - 1 : chosen;
}

ChoicePresenter SetChoicePresenter(ChoicePresenter presenter)
{
    ChoicePresenter previous = std::move(CurrentChoicePresenter());
    CurrentChoicePresenter() = std::move(presenter);
    return previous;
}

} // namespace platform
