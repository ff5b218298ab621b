/*
 * Registers the admin resource from a function outside any namespace, as Q_INIT_RESOURCE requires,
 * and builds a 12-pixel font with fallback families.
 */
#include "admin/AdminDialogStyle.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

void InitAdminResources() {
  Q_INIT_RESOURCE(admin);
}

QFont AdminDialogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(12);
  return font;
}
