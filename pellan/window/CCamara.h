// The local camera's frame: its picture, start and stop of video sending,
// preview, the microphone's "Silencio", and a pop-up menu whose items beyond
// the first show only while Ctrl and Alt are held.
//
// Main thread only. The engine, the media and the capture are not owned.
#pragma once

#include <QFrame>
#include <functional>

#include "pellan/MediaEngine.h"
#include "platform/ui/Prompts.h"

class QAction;
class QCheckBox;
class QMenu;
class QToolButton;

namespace pellan {

class TVideoDisp;

// The keyboard's state, so tests can hold keys.
class TKeyState {
 public:
  virtual ~TKeyState() = default;
  virtual bool ControlDown() = 0;
  virtual bool AltDown() = 0;
};
// Qt's view of the modifier keys.
TKeyState& SystemKeyState();

// Where the "Silencio" box's row starts in the frame.
inline constexpr int kSilencioTop = 166;

class TFrameCamara : public QFrame {
 public:
  TFrameCamara(TVideoCapture& Capture, ui::TPrompts& Prompts, TKeyState& Keys = SystemKeyState(),
               QWidget* Parent = nullptr);
  ~TFrameCamara() override;

  // Detaching stops video sending and clears the engine's capture and its
  // three media events; attaching sets them.
  void SetEngine(TManejadorClienteMultimedia* Engine, TMediaEngine* Media);
  void SetMute(bool Flag);
  void SetPreview(bool Flag);
  void UpdateControls();
  // Shows or hides the menu items as the keys are held and enables them.
  void PrepareMenu();

  QWidget* PCaptura;
  TVideoDisp* VideoCap;
  QToolButton* BPlay;
  QToolButton* BStop;
  QCheckBox* CBVideoPreview;
  QCheckBox* CBSilencio;
  QMenu* PopupMenu;
  QAction *MISeleccionarCamaraVideo, *MISeleccionarCompresionVideo, *MISeleccionarFormatoVideo,
      *MIMostrarControlesVideo, *MICambiarFrameRate, *MISep1, *MISeleccionarFormatoAudio,
      *MISeleccionarCompresionAudio;

 private:
  // The cameras that open as capture devices, the current one chosen.
  void ChooseCamera();
  // The open camera's formats and sizes, the current one chosen.
  void ChooseFormat();
  void ShowControls();
  // Whether a camera is open; when none is, the log says why.
  bool CameraOpen();
  void ChangeFrameRate();
  void PreviewFrame(const uint8_t* Frame, size_t Size);
  TVideoCapture& FCapture;
  ui::TPrompts& FPrompts;
  TKeyState& FKeys;
  TManejadorClienteMultimedia* FEngine = nullptr;
  TMediaEngine* FMedia = nullptr;
  int FPreviewWidth = 0, FPreviewHeight = 0;
};

}  // namespace pellan
