#include "pellan/window/FConexion.h"

#include <QCloseEvent>

#include "pellan/window/CVideoConferencia.h"

namespace pellan {

TFormConexion::TFormConexion(QWidget* Parent) : QWidget(Parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Sin conferencia"));
  FrameVideoConferencia = new TFrameVideoConferencia(this);
  // The window's client area follows the grid.
  FrameVideoConferencia->OnResized = [this](TFrameVideoConferencia* F) {
    if (F->width() > 0 && F->height() > 0) setFixedSize(F->size());
  };
  FrameVideoConferencia->OnChange = [this](TFrameVideoConferencia*) { CheckEmpty(); };
  setFixedSize(196, 213);
  show();
}

TFormConexion::~TFormConexion() {
  FrameVideoConferencia->OnChange = nullptr;
  FrameVideoConferencia->OnResized = nullptr;
  FrameVideoConferencia->SetConnection(nullptr);
}

void TFormConexion::SetConnection(TConnection* Conference) {
  FrameVideoConferencia->SetConnection(Conference);
  setWindowTitle(Conference ? QStringLiteral("Conferencia # %1").arg(Conference->Id())
                            : QStringLiteral("Sin conferencia"));
}

TConnection* TFormConexion::Connection() const { return FrameVideoConferencia->Connection(); }

void TFormConexion::CheckEmpty() {
  if (FrameVideoConferencia->ScreenCount() == 0) Release();
}

void TFormConexion::Release() {
  if (FReleased) return;
  FReleased = true;
  FrameVideoConferencia->SetConnection(nullptr);
  hide();
  deleteLater();
}

void TFormConexion::closeEvent(QCloseEvent* Event) {
  TConnection* c = Connection();
  if (c && c->Engine()) {
    c->Engine()->LeaveConference(c);  // the window goes when the conference ends
    Event->ignore();
    return;
  }
  Event->accept();
  Release();
}

}  // namespace pellan
