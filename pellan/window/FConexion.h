// A conference's window: the grid of its screens, always on top. Closing it
// asks the engine to leave the conference and keeps it open until the
// conference ends; it goes by itself when its grid becomes empty.
//
// Main thread only. Released with deferred deletion.
#pragma once

#include <QWidget>

#include "pellan/MultimediaCliente.h"

namespace pellan {

class TFrameVideoConferencia;

class TFormConexion : public QWidget {
 public:
  explicit TFormConexion(QWidget* Parent = nullptr);
  ~TFormConexion() override;

  // Caption "Conferencia # <id>", or "Sin conferencia" for none.
  void SetConnection(TConnection* Conference);
  TConnection* Connection() const;
  // Releases the window (later) when the grid has no screen left.
  void CheckEmpty();
  // Releases the window once the event loop runs again.
  void Release();
  bool Released() const { return FReleased; }
  TFrameVideoConferencia* FrameVideoConferencia;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  bool FReleased = false;
};

}  // namespace pellan
