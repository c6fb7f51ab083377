// Opening pictures, the comparison view, saving and copying: not built yet.
#include "TForm1.h"

void TForm1::ConnectViewerHandlers() {}
void TForm1::OpenImage(const QString&) {}
void TForm1::FormDropFiles(const QStringList&) {}
void TForm1::AddToBatchList(const QString&) {}
void TForm1::UpdateSizeLabels() {}
void TForm1::ZoomComboChange() {}
void TForm1::MetCombo3Change() {}
void TForm1::RefreshSourcePreview() {}
void TForm1::RefreshResultPreview() {}
void TForm1::ShowResult(const imaging::ImageBuffer&) {}
void TForm1::RedrawComparison() {}
void TForm1::TabSheet1Resize() {}
void TForm1::Image2MouseDown(QMouseEvent*) {}
void TForm1::Image2MouseMove(QMouseEvent*) {}
void TForm1::Image2MouseUp(QMouseEvent*) {}
void TForm1::MenuItem4Click() {}
void TForm1::MenuItem7Click() {}
void TForm1::MenuItem15Click() {}
