#pragma once
#include <QImage>

namespace viewer {

// The divider drawn over the comparison view: 55 x 2000 pixels, a black-white-black line with a
// handle half way down, transparent elsewhere. Its white centre line is column 27, the picture's
// width halved, where the view is split.
QImage DividerPicture();

} // namespace viewer
