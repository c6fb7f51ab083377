#pragma once
// The message of a folder without room for what a job or Save as would write there.

#include <QString>

#include "processing/DiskSpace.h"

class QWidget;

namespace app {

// "Not enough free space in this folder:", the folder, and the megabytes needed and available.
QString SpaceShortageText(const processing::SpaceShortage& shortage);

// Shows it as a warning over parent.
void WarnSpaceShortage(QWidget* parent, const processing::SpaceShortage& shortage);

} // namespace app
