#include "DividerPicture.h"

#include <QFile>
#include <stdexcept>

// The resources of a static library are registered by hand, from outside any namespace.
static void RegisterViewerResources()
{
    Q_INIT_RESOURCE(viewer);
}

namespace viewer {

QImage DividerPicture()
{
    static const bool registered = (RegisterViewerResources(), true);
    (void)registered;
    QImage picture(QStringLiteral(":/viewer/divider.png"));
    if (picture.isNull())
        throw std::runtime_error("The divider picture is missing from the program's resources");
    return picture;
}

} // namespace viewer
