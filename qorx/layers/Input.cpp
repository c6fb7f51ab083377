/*
 * Stores the declared width, height and channels, each 0 when absent.
 */
#include "qorx/layers/Input.h"

namespace qorx {

void InputLayer::loadParams(const ParamDict& p)
{
    declared.w = p.getInt(0, 0);
    declared.h = p.getInt(1, 0);
    declared.c = p.getInt(2, 0);
}

} // namespace qorx
