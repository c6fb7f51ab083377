// Start-up, languages and the secondary windows: not built yet.
#include "TForm1.h"

void TForm1::ConnectStartUpHandlers() {}
void TForm1::StartUp() {}
void TForm1::MenuItem13Click() {}
void TForm1::MenuItem10Click() {}
