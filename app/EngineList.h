#pragma once
// A batch's pictures through one engine process: the engine reads its list from its standard
// input, a line a picture, loads its model once, and says picture by picture where it is
// ("picture N: ..."), how far it has come, and whether the picture is done or failed. The next
// picture is given once the last one has ended, so that Stop and changes to the batch's list are
// seen before each. The window's batch pages and `vantrel --batch` both run their lists here.

#include <QString>
#include <functional>

#include "processing/ModelRuns.h"

namespace app {

struct EngineListSetup {
    int tile = 0;
    QString card;
    // Handled between the engine's outputs, and asked after them: true ends the engine at once.
    std::function<void()> handleEvents;
    std::function<bool()> stopRequested;
    // The percentage of the picture in hand: 0 when it starts, 100 when it is done.
    std::function<void(double)> progress;
    std::function<QString(const QString&)> translate;
};

// Runs a list as EngineRunner::RunEngineList promises. A picture that fails is told ended without
// success, with its reason in `failure` by then (the engine's words, or that it stopped
// unexpectedly), and the list goes on; an engine that has ended (killed in the middle of a
// picture, say) is started again for the next. A picture whose names a list line cannot hold (a
// tab or a line break in them) is run on its own. Throws std::runtime_error when the engine
// cannot be started.
void RunEngineList(const QString& model, int reduce, const processing::EngineListEvents& events,
                   const EngineListSetup& setup, QString& failure);

} // namespace app
