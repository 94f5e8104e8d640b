#pragma once

#include <QString>

class QWidget;

namespace lumbra::ui {

// The application's title: the caption of error boxes and the tray icon's tooltip.
inline const QString kApplicationTitle = QStringLiteral("Lumbra");

// The standard error box: caption "Lumbra", the error's text, one OK button. Modal; returns
// when the user has closed it. Every error that leaves a handler or a window's creation ends
// here, and the program goes on.
void showError(const QString& text, QWidget* parent = nullptr);
void showError(const std::exception& error, QWidget* parent = nullptr);

}  // namespace lumbra::ui
