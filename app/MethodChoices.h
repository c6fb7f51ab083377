#pragma once
// The pages' method and zoom lists: filled from the table of methods, each item carrying its
// method or zoom as its data, so that what the user picked is known whatever the language shows.

#include <QtGlobal>

#include "processing/Methods.h"

class QComboBox;

namespace app {

// The role of an item's method (its processing::Method as an int) or zoom.
inline constexpr int kChoiceRole = Qt::UserRole;

// The methods of a kind, in the table's order: each item shows the row's English text (the
// translation replaces it, keeping the data) and carries the method. `selected` is current.
void FillMethodChoices(QComboBox* combo, processing::MethodKind kind, processing::Method selected);
// "x2", "x4": the offered zooms. `selected` is current.
void FillZoomChoices(QComboBox* combo, int selected);

// The method of the current item; throws std::logic_error when the list has none (it is filled
// once, when the window is made, and never emptied).
processing::Method ChosenMethod(const QComboBox* combo);
// The zoom of the current item; 0 when it carries none.
int ChosenZoom(const QComboBox* combo);
// Makes the item of that method current; false when the list does not hold it.
bool ChooseMethod(QComboBox* combo, processing::Method method);

} // namespace app
