#pragma once
// The window's two kinds of box: the engine's modal message box (no icon, one
// "OK" button, plain text) and the last-chance error box (error icon).
#include <QString>

namespace gui {

void ShowMessageBox(const QString& text);
void ShowLastChanceError(const QString& text);

// Routes the engine's messages to ShowMessageBox.
void InstallEngineMessageBox();

}  // namespace gui
