/*
 * Both kinds of message end in Present, which either blocks on a modal dialog or, in test mode,
 * appends to a list that TakeShown hands over.
 */
#include "ui/MessageBoxUnit.h"

#include <QApplication>
#include <QMessageBox>

namespace {

bool TestMode = false;
std::vector<TMessageBox::TShown> Shown;

void Present(QWidget* parent, const QString& caption, const QString& text,
             TMessageBox::TIcon icon) {
  if (TestMode) {
    Shown.push_back({caption, text, icon});
    return;
  }
  QMessageBox box(
      icon == TMessageBox::TIcon::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
      text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

void TMessageBox::Show(QWidget* parent, const QString& text, TIcon icon) {
  Present(parent, QStringLiteral("提示"), text, icon);
}

void TMessageBox::ShowError(QWidget* parent, const std::exception& error) {
  // The error's text is read as UTF-8.
  Present(parent, QApplication::applicationDisplayName(), QString::fromUtf8(error.what()),
          TIcon::Error);
}

void TMessageBox::SetTestMode(bool on) {
  TestMode = on;
}

std::vector<TMessageBox::TShown> TMessageBox::TakeShown() {
  std::vector<TShown> result;
  // Swapping with an empty vector also clears the list, so each box is handed over once.
  result.swap(Shown);
  return result;
}
