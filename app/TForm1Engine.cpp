// Engine runs, card discovery and the settings file: not built yet. The window works without
// them; no engine is run, no card is listed and config.txt is neither read nor written.
#include "TForm1.h"

void TForm1::ConnectEngineHandlers() {}
bool TForm1::RunEngine(const QString&, const QString&, const QString&) { return false; }
bool TForm1::ParseEngineOutput(const QString&) { return true; }
void TForm1::SetProgress(double) {}
QString TForm1::ChosenCardIndex() const { return QStringLiteral("0"); }
void TForm1::DiscoverCards() {}
void TForm1::ShowUnsupportedCardPanel() {}
void TForm1::LoadSettings() {}
void TForm1::SaveSettings() {}
void TForm1::GpuCheckItemClick(int) {}
