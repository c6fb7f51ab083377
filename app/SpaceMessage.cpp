/*
 * Words the warning about a folder short of space and shows it; the text is built apart from the
 * box.
 */
#include "SpaceMessage.h"

#include <QDir>

#include "platform/qt/MessageBox.h"
#include "Translation.h"

namespace app {

QString SpaceShortageText(const processing::SpaceShortage& shortage)
{
    // The folder is joined on outside arg(), so a "%1" in its name is not taken for a marker.
    return TranslateText("Not enough free space in this folder:") + "\n" +
           QDir::toNativeSeparators(shortage.folder) + "\n\n" +
           TranslateText("Needed: %1 MB, available: %2 MB.")
               .arg(processing::MegabytesUp(shortage.needed))
               .arg(processing::MegabytesDown(shortage.available));
}

void WarnSpaceShortage(QWidget* parent, const processing::SpaceShortage& shortage)
{
    platform::ShowWarning(parent, TranslateText("Not enough space"), SpaceShortageText(shortage));
}

} // namespace app
