// The Start buttons of the four work pages and the batch list: not built yet.
#include "TForm1.h"

void TForm1::ConnectProcessingHandlers() {}
void TForm1::Button4Click() {}
void TForm1::Button7Click() {}
void TForm1::Button8Click() {}
void TForm1::Button13Click() {}
void TForm1::ListBox1KeyDown(int) {}
void TForm1::Button9Click() {}
void TForm1::Button1Click() {}
void TForm1::Button10Click() {}
void TForm1::Button12Click() {}
