#include "pellan/window/CVideoConferencia.h"

#include <algorithm>

#include "pellan/window/CPantalla.h"

namespace pellan {

TFrameVideoConferencia::TFrameVideoConferencia(QWidget* Parent) : QFrame(Parent) {
  PPantallas = new QWidget(this);
  PPantallas->move(0, 0);
  Layout();
}

TFrameVideoConferencia::~TFrameVideoConferencia() {
  SetConnection(nullptr);
  OnChange = nullptr;
  RemoveAll();
}

void TFrameVideoConferencia::SetConnection(TConnection* Conference) {
  if (Conference == FConference) return;
  if (FConference) {
    FConference->OnMemberJoined = nullptr;
    FConference->OnMemberLeft = nullptr;
    if (!Conference) RemoveAll();
  }
  FConference = Conference;
  if (!FConference) return;
  FConference->OnMemberJoined = [this](TConnection* C, TConnectionMember* M) { MemberJoined(C, M); };
  FConference->OnMemberLeft = [this](TConnection* C, TConnectionMember* M) { MemberLeft(C, M); };
  for (int i = 0; i < FConference->MemberCount(); ++i) MemberJoined(FConference, FConference->Members(i));
}

void TFrameVideoConferencia::MemberJoined(TConnection* Conference, TConnectionMember* Member) {
  if (Member->IsLocal() || (Member->Flags & mfNeverShown) || FindScreen(Member)) return;
  TFramePantalla* s = AddScreen();
  s->SetConference(Conference);
  s->SetMember(Member);
}

void TFrameVideoConferencia::MemberLeft(TConnection*, TConnectionMember* Member) {
  if (Member->IsLocal()) {
    RemoveAll();
    if (OnChange) OnChange(this);
  } else if (TFramePantalla* s = FindScreen(Member)) {
    RemoveScreen(s);
  }
}

TFramePantalla* TFrameVideoConferencia::AddScreen() {
  auto* s = new TFramePantalla(PPantallas);
  FScreens.push_back(s);
  s->show();
  Layout();
  return s;
}

void TFrameVideoConferencia::RemoveScreen(TFramePantalla* Screen) {
  const auto it = std::find(FScreens.begin(), FScreens.end(), Screen);
  if (it == FScreens.end()) return;
  FScreens.erase(it);
  delete Screen;  // detaches from its member first
  Layout();
  if (OnChange) OnChange(this);
}

void TFrameVideoConferencia::RemoveAll() {
  while (!FScreens.empty()) {
    delete FScreens.back();
    FScreens.pop_back();
  }
  Layout();
}

TFramePantalla* TFrameVideoConferencia::FindScreen(const TConnectionMember* Member) const {
  for (TFramePantalla* s : FScreens)
    if (s->Member() == Member) return s;
  return nullptr;
}

void TFrameVideoConferencia::Layout() {
  const int n = ScreenCount();
  if (n > RowsPerColumn) {
    FRows = RowsPerColumn;
    FColumns = n / RowsPerColumn + (n % RowsPerColumn > 0 ? 1 : 0);
  } else {
    FRows = n;
    FColumns = 1;
  }
  Arrange(FRows, FColumns);
}

void TFrameVideoConferencia::Arrange(int Rows, int Columns) {
  if (FScreens.empty()) {
    PPantallas->resize(PPantallas->width(), 0);
  } else {
    const int w = FScreens[0]->width(), h = FScreens[0]->height();
    PPantallas->resize((w + 1) * Columns, (h + 1) * Rows);
    for (size_t j = 0; j < FScreens.size(); ++j) {
      const int column = static_cast<int>(j) / std::max(1, Rows), row = static_cast<int>(j) % std::max(1, Rows);
      FScreens[j]->move((w + 1) * column, (h + 1) * row);
    }
  }
  resize(PPantallas->size());
  if (OnResized) OnResized(this);
}

}  // namespace pellan
