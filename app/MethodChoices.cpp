/*
 * Fills the pages' lists and reads them back by the number stored in each item, never by its text,
 * so a translated list keeps its choice.
 */
#include "MethodChoices.h"

#include <QComboBox>
#include <stdexcept>

#include "Translation.h"

namespace app {

void FillMethodChoices(QComboBox* combo, processing::MethodKind kind, processing::Method selected)
{
    combo->clear();
    for (const processing::Method method : processing::MethodsOf(kind)) {
        const QString english = QString::fromUtf8(processing::RowOf(method).text);
        combo->addItem(english, int(method));
        // addItem appends, so the new item is the last; its English text stays here when the
        // caption is translated.
        combo->setItemData(combo->count() - 1, english, kEnglishItemRole);
    }
    ChooseMethod(combo, selected);
}

void FillZoomChoices(QComboBox* combo, int selected)
{
    combo->clear();
    for (const int zoom : processing::OfferedZooms)
        combo->addItem(QStringLiteral("x%1").arg(zoom), zoom);
    // A zoom not offered gives index -1, which leaves no current item; ChosenZoom then returns 0.
    combo->setCurrentIndex(combo->findData(selected, kChoiceRole));
}

processing::Method ChosenMethod(const QComboBox* combo)
{
    const QVariant data = combo->currentData(kChoiceRole);
    bool isNumber = false;
    const int value = data.toInt(&isNumber);
    // With no current item the data is invalid; the range test keeps the cast below within the
    // table.
    if (!data.isValid() || !isNumber || value < 0 || value >= int(processing::Methods.size()))
        throw std::logic_error("The list " + combo->objectName().toStdString() + " has no method chosen");
    return processing::Method(value);
}

int ChosenZoom(const QComboBox* combo)
{
    return combo->currentData(kChoiceRole).toInt();
}

bool ChooseMethod(QComboBox* combo, processing::Method method)
{
    const int index = combo->findData(int(method), kChoiceRole);
    // Returning here keeps the current choice, which setCurrentIndex(-1) would clear.
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

} // namespace app
