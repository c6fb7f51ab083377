/*
 * Reads and writes the visible text of Qt objects by trying one class after another, and hands out
 * Alt letters in a menu bar. CaptionOf and SetCaption test the classes in the same order, so a
 * text that was set is read back from the same property. Plain widgets come last, where a tab page
 * goes by its tab's text and a window by its title. AssignMnemonics strips old mnemonics before it
 * picks new letters.
 */
#include "Caption.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTabWidget>
#include <QWidget>

#include "Panel.h"

namespace platform {

namespace {
// A page of a tab control carries its caption as the tab's text.
QTabWidget* TabControlOf(const QWidget* page, int* index)
{
    if (!page->parentWidget())
        return nullptr;
    // QTabWidget keeps its pages in an inner stacked widget, so the tab control is the page's
    // grandparent. Other widgets can sit at that depth too; indexOf gives -1 for them.
    auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
    if (!tabs)
        return nullptr;
    *index = tabs->indexOf(const_cast<QWidget*>(page));
    return *index >= 0 ? tabs : nullptr;
}
} // namespace

QString WithoutMnemonic(const QString& caption)
{
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // Skipping the "&" and copying what follows turns "&&" into "&"; an "&" at the very end
        // stays.
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

namespace {

// Letters are compared in lower case. With "f" taken, "Format" becomes "F&ormat"; when no letter
// is free the caption comes back unchanged.
QString WithMnemonic(const QString& caption, QSet<QChar>& taken)
{
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar letter = caption[i].toLower();
        if (caption[i].isLetter() && !taken.contains(letter)) {
            taken.insert(letter);
            return caption.left(i) + u'&' + caption.mid(i);
        }
    }
    return caption;
}

} // namespace

void AssignMnemonics(QMenuBar* bar)
{
    QSet<QChar> titles;
    const QList<QAction*> menus = bar->actions();
    for (QAction* entry : menus) {
        QMenu* menu = entry->menu();
        if (!menu)
            continue;
        menu->setTitle(WithMnemonic(WithoutMnemonic(menu->title()), titles));
        // Letters need to differ only within one menu, so each menu starts with an empty set.
        // Submenu entries are passed over and their contents are not visited.
        QSet<QChar> items;
        const QList<QAction*> actions = menu->actions();
        for (QAction* action : actions)
            if (!action->isSeparator() && !action->menu())
                action->setText(WithMnemonic(WithoutMnemonic(action->text()), items));
    }
}

std::optional<QString> CaptionOf(const QObject* component)
{
    // A QMenu is also a QWidget and a popup window, so it must be tested before the widget branch,
    // which would answer with its window title.
    if (auto* menu = qobject_cast<const QMenu*>(component))
        return menu->title();
    if (auto* action = qobject_cast<const QAction*>(component)) {
        if (action->isSeparator())
            return std::nullopt;
        return action->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(component))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(component))
        return label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(component))
        return group->title();
    if (auto* panel = qobject_cast<const Panel*>(component))
        return panel->caption();
    if (auto* widget = qobject_cast<const QWidget*>(component)) {
        int index = -1;
        if (QTabWidget* tabs = TabControlOf(widget, &index))
            return tabs->tabText(index);
        if (widget->isWindow())
            return widget->windowTitle();
    }
    return std::nullopt;
}

// A separator is refused, as CaptionOf gives it no caption.
bool SetCaption(QObject* component, const QString& text)
{
    if (auto* menu = qobject_cast<QMenu*>(component)) {
        menu->setTitle(text);
        return true;
    }
    if (auto* action = qobject_cast<QAction*>(component)) {
        if (action->isSeparator())
            return false;
        action->setText(text);
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(component)) {
        button->setText(text);
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(component)) {
        label->setText(text);
        return true;
    }
    if (auto* group = qobject_cast<QGroupBox*>(component)) {
        group->setTitle(text);
        return true;
    }
    if (auto* panel = qobject_cast<Panel*>(component)) {
        panel->setCaption(text);
        return true;
    }
    // A label or button used directly as a tab page never gets here: its own text changes, not the
    // tab's.
    if (auto* widget = qobject_cast<QWidget*>(component)) {
        int index = -1;
        if (QTabWidget* tabs = TabControlOf(widget, &index)) {
            tabs->setTabText(index, text);
            return true;
        }
        if (widget->isWindow()) {
            widget->setWindowTitle(text);
            return true;
        }
    }
    return false;
}

} // namespace platform
