#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT as an event on the main thread: the signal handler only writes a byte to a
// pipe, and a notifier on the pipe emits Received() from the event loop, where the program can
// close its window in order.
class TTerminationSignal : public QObject {
  Q_OBJECT

 public:
  // Routes both signals into the pipe. Called once, before start-up: a signal that arrives before
  // the event loop runs waits in the pipe instead of killing the process half-way.
  static void Install();
  // True once either signal has arrived.
  static bool Raised();

  // Watches the pipe from the calling thread's event loop (after the application object exists).
  explicit TTerminationSignal(QObject* parent = nullptr);

 signals:
  void Received();

 private:
  void Drain();

  QSocketNotifier* Notifier_ = nullptr;
};
