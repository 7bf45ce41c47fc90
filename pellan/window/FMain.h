// The conference client's main window: the local camera, a log and the
// connection state, always on top. It serves the controlling program's text
// commands (on the "PELLAN" channel and on the command line), opens a
// conference window for each conference the local member shares with
// others, and tells the controlling program when one opens or goes and when
// the connection is lost.
//
// Main thread only. The engine, the media, the camera and the prompts are not
// owned and must outlive the window. Closing the window disconnects (waiting
// up to the time-out of the last "Conectar") and then calls OnClosed; the
// program ends there. Conference windows are the main window's: the ones
// still open go with it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pellan/ExtraClasses.h"
#include "pellan/InterProcessTools.h"
#include "pellan/MediaEngine.h"
#include "pellan/window/CCamara.h"
#include "platform/ui/Prompts.h"

class QEventLoop;
class QPlainTextEdit;
class QStatusBar;

namespace pellan {

class TFormConexion;

// The client's own service name on the command channel.
inline constexpr const char* kPellanService = "PELLAN";
inline constexpr const char* kPellanTitle = "Audio/Video Conferencia VORTEN";

class TFormMain : public QWidget {
 public:
  // Raises rtl::EOSError when the command channel cannot listen.
  TFormMain(TManejadorClienteMultimedia& Engine, TMediaEngine* Media, TVideoCapture& Capture, ui::TPrompts& Prompts,
            TKeyState& Keys = SystemKeyState(), QWidget* Parent = nullptr);
  ~TFormMain() override;

  void Log(const std::string& Text);
  void SetStatusText(const std::string& Text);
  void UpdateEngineStatus(TManejadorClienteMultimedia* Engine, uint8_t Kind, int32_t Number);
  // Connects with the values of the last "Conectar" when they are complete
  // and the engine is disconnected.
  void StartConnection();
  void DisconnectAndWait(int Ms);
  void MemberJoinedConnection(TManejadorClienteMultimedia* Engine, TConnectionMember* Member, TConnection* Conference);
  void ConnectionRemoved(TManejadorClienteMultimedia* Engine, TConnection* Conference);
  // The first open conference window showing Conference, or nullptr.
  TFormConexion* FindConferenceWindow(TConnection* Conference) const;
  TCommands& Commands() { return *FCommands; }
  // Waits until every notification posted so far was sent, at most Ms.
  bool DrainNotifications(int Ms) { return FNotifier->Drain(Ms); }

  // Run through the commands when the window is first shown (the program's
  // arguments joined with blanks).
  std::string CommandLine;
  // Each line the log receives, as it is added (the program also writes it
  // to its standard output).
  std::function<void(const std::string& Line)> OnLogLine;
  // The window was closed.
  std::function<void()> OnClosed;

  bool VerboseLog = false;
  // The values of the last "Conectar".
  std::string ServiceName, UserName, Description, Host;
  int Port = 0;
  int TimeoutMs = 0;
  int CameraIndex = -1;

  QWidget* Panel1;
  TFrameCamara* FrameCamara;
  QWidget* Panel2;
  QPlainTextEdit* MLog;
  QStatusBar* StatusBar;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Conectar(const std::string& Args, std::string& Reply);
  void Desconectar(const std::string& Args);
  void AgregarConexion(const std::string& Args);
  void QuitarConexion(const std::string& Args);
  // Runs the event loop while the engine is connecting, at most Ms.
  void WaitWhileConnecting(int Ms);
  void Notify(const std::string& Text);
  void Detach();

  TManejadorClienteMultimedia& FEngine;
  TMediaEngine* FMedia;
  std::unique_ptr<TCommands> FCommands;
  std::unique_ptr<TMessageCommandsHandler> FHandler;
  std::unique_ptr<TInterAppNotifier> FNotifier;
  // Conference windows and the conference each was opened for.
  std::vector<std::pair<QPointer<TFormConexion>, TConnection*>> FWindows;
  std::vector<QEventLoop*> FWaits;
  bool FShown = false;
  bool FClosing = false;
  bool FDetached = false;
};

}  // namespace pellan
