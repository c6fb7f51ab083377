#pragma once
// The "caption" of a component: the text a person reads on it. Buttons, check boxes, labels,
// group boxes, panels, menus, actions, tab pages and windows have one; edit boxes, lists,
// combo boxes, images and spinners have none.

#include <QString>
#include <optional>

class QMenuBar;
class QObject;

namespace platform {

std::optional<QString> CaptionOf(const QObject* component);

// The caption without its keyboard mnemonic: a single "&" goes, "&&" becomes "&".
QString WithoutMnemonic(const QString& caption);

// Gives each menu of the bar, and each item of a menu, an Alt letter: the first letter of its
// caption not yet taken by one before it. Captions are expected without mnemonics of their own.
void AssignMnemonics(QMenuBar* bar);
// Returns false when the component has no caption.
bool SetCaption(QObject* component, const QString& text);

} // namespace platform
