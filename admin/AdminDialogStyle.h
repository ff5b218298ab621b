#pragma once

#include <QFont>

// What the two password dialogs share: their pictures (a Qt resource of this static library, so
// it must be registered before use) and their dialog font.
void InitAdminResources();
QFont AdminDialogFont();
