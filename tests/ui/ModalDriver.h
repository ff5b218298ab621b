#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Acts on the next modal dialog while its modal run is going: `step` gets the dialog once it is on
// screen. A dialog that `step` leaves open is rejected after a while, so that a failing test ends
// instead of hanging.
inline void OnNextModal(std::function<void(QWidget*)> step) {
  auto* timer = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, step] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr && clock->elapsed() < 10000) {
      return;
    }
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (modal == nullptr) {
      return;
    }
    step(modal);
    QTimer::singleShot(10000, modal, [modal] {
      if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && dialog->isVisible()) {
        dialog->reject();
      }
    });
  });
  timer->start(5);
}
