/*
 * Builds a fixed-size about box and shows it modally in the middle of the primary screen. The
 * constructor creates and places the widgets, then calls FormCreate to set the title and the label
 * texts. ShowAbout owns the dialog through a unique_ptr for as long as exec runs.
 */
#include "app/AboutFormUnit.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <memory>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside a namespace.
static void InitAboutResources() {
  Q_INIT_RESOURCE(app);
}

namespace {

QLabel* TextLabel(QWidget* parent, const char* name, int top) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(156, top);
  return label;
}

void SetLabel(QLabel* label, const QString& text) {
  label->setText(text);
  // The labels are created with a position but no size, so each is fitted to its text once that is
  // set; otherwise a long text would be cut off.
  label->adjustSize();
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  // Must come before the picture is loaded, since the size of Image1 is taken from it.
  InitAboutResources();
  setObjectName(QStringLiteral("AboutForm"));
  setFixedSize(413, 262);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  const QPixmap picture(QStringLiteral(":/app/about.jpg"));
  Image1->setPixmap(picture);
  Image1->setGeometry(12, 12, picture.width(), picture.height());

  lblAppTitle = TextLabel(this, "lblAppTitle", 16);
  lblVersion = TextLabel(this, "lblVersion", 35);
  lblCopyright = TextLabel(this, "lblCopyright", 53);
  lblCompany = TextLabel(this, "lblCompany", 72);

  mmo = new QPlainTextEdit(this);
  mmo->setObjectName(QStringLiteral("mmo"));
  mmo->setGeometry(156, 96, 245, 125);
  mmo->setEnabled(false);
  mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  btnOK = new QPushButton(QStringLiteral("确定(&O)"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(330, 230, 73, 23);
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  // Comes last because it writes through the label pointers set above.
  FormCreate();
}

void TAboutForm::FormCreate() {
  setWindowTitle(QStringLiteral("关于 Corvane门锁接口"));
  SetLabel(lblAppTitle, QStringLiteral("Corvane门锁接口"));
  SetLabel(lblVersion, QStringLiteral("版本 1.0.0.0"));
  SetLabel(lblCopyright, QStringLiteral("版权所有 (C) 2008-2024 Corvane"));
  SetLabel(lblCompany, QStringLiteral("Corvane智能门锁科技有限公司"));
}

void ShowAbout() {
  const auto form = std::make_unique<TAboutForm>();
  if (const QScreen* display = QGuiApplication::primaryScreen()) {
    // Puts the form's centre on that of the area left free by task bars: for 413 by 262 the corner
    // lies 206 left of it and 130 above.
    form->move(display->availableGeometry().center() - form->rect().center());
  }
  form->exec();
}
