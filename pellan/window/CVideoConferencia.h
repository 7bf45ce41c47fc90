// The grid of a conference's screens: one per remote member that may be
// shown, laid out column by column, RowsPerColumn screens a column.
//
// Main thread only. The conference is not owned; the screens are.
#pragma once

#include <QFrame>
#include <functional>
#include <vector>

#include "pellan/MultimediaCliente.h"

namespace pellan {

class TFramePantalla;

class TFrameVideoConferencia : public QFrame {
 public:
  explicit TFrameVideoConferencia(QWidget* Parent = nullptr);
  ~TFrameVideoConferencia() override;

  void SetConnection(TConnection* Conference);
  TConnection* Connection() const { return FConference; }
  void MemberJoined(TConnection* Conference, TConnectionMember* Member);
  void MemberLeft(TConnection* Conference, TConnectionMember* Member);
  TFramePantalla* AddScreen();
  void RemoveScreen(TFramePantalla* Screen);
  int ScreenCount() const { return static_cast<int>(FScreens.size()); }
  TFramePantalla* Screens(int Index) const { return FScreens.at(static_cast<size_t>(Index)); }
  TFramePantalla* FindScreen(const TConnectionMember* Member) const;
  // Rows and columns for the screens, then their places.
  void Layout();
  void Arrange(int Rows, int Columns);
  int Rows() const { return FRows; }
  int Columns() const { return FColumns; }

  int RowsPerColumn = 2;
  QWidget* PPantallas;
  // A screen was removed.
  std::function<void(TFrameVideoConferencia* Sender)> OnChange;
  // The frame took a new size.
  std::function<void(TFrameVideoConferencia* Sender)> OnResized;

 private:
  void RemoveAll();
  TConnection* FConference = nullptr;
  std::vector<TFramePantalla*> FScreens;
  int FRows = 0, FColumns = 0;
};

}  // namespace pellan
