#pragma once

#include <QString>
#include <exception>
#include <vector>

class QWidget;

// Every modal message of the program goes through here, so that widget tests can see what would
// have been shown instead of blocking on a dialog.
class TMessageBox {
 public:
  enum class TIcon { Information, Error };

  struct TShown {
    QString Caption;
    QString Text;
    TIcon Icon;
  };

  // An operator message: caption "提示", one OK button, the given icon.
  static void Show(QWidget* parent, const QString& text, TIcon icon);
  // The standard error box: the error's text under the application's title, error icon, OK.
  static void ShowError(QWidget* parent, const std::exception& error);

  // In test mode nothing is shown: boxes are recorded and answered with OK at once.
  static void SetTestMode(bool on);
  static std::vector<TShown> TakeShown();
};
