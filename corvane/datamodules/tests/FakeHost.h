// A service stand-in for the modules' tests: records log lines and saves,
// answers settings from its fields, and runs a clock the test moves.
#pragma once

#include <string>
#include <vector>

#include "corvane/datamodules/ModuloComunBase.h"

namespace corvane::testing {

struct TLogLine {
  std::string Text;
  int Kind;
  int Channels;
};

class TFakeHost : public TModuleHost {
 public:
  void LogEvent(const std::string& Text, int Kind, int Channels) override { Log.push_back({Text, Kind, Channels}); }
  void SaveConfiguration() override { ++Saves; }
  std::string ApplicationPath() override { return Path; }
  int GetCommandTimeOut() override { return CommandTimeOut; }
  bool GetComitentesMasivos() override { return ComitentesMasivos; }
  std::string GetTestConnTimeOut() override { return TestConnTimeOut; }
  bool GetSchedule(rtl::TDateTime& Apertura, rtl::TDateTime& Cierre) override {
    Apertura = ScheduleApertura;
    Cierre = ScheduleCierre;
    return ScheduleOn;
  }
  rtl::TDateTime Now() override { return Clock; }
  int WaitHint() override { return Hint; }
  void SetWaitHint(int Milliseconds) override {
    Hint = Milliseconds;
    Hints.push_back(Milliseconds);
  }
  void ReportStatusAndProcessRequests() override { ++StatusReports; }
  bool Stopping() override { return Stop; }
  // Moves the clock by the wait instead of sleeping; a stop is requested
  // once StopAfterWaits waits were made.
  bool WaitForStop(int Seconds) override {
    Waits.push_back(Seconds);
    Clock = Clock.Value + Seconds / 86400.0;
    if (static_cast<int>(Waits.size()) >= StopAfterWaits) Stop = true;
    return Stop;
  }

  // Lines whose text starts with Prefix.
  std::vector<TLogLine> LinesStartingWith(const std::string& Prefix) const {
    std::vector<TLogLine> out;
    for (const auto& l : Log)
      if (l.Text.rfind(Prefix, 0) == 0) out.push_back(l);
    return out;
  }

  std::vector<TLogLine> Log;
  int Saves = 0;
  std::string Path = "/tmp/";
  int CommandTimeOut = 30;
  bool ComitentesMasivos = false;
  std::string TestConnTimeOut;
  bool ScheduleOn = false;
  rtl::TDateTime ScheduleApertura = 0, ScheduleCierre = 0;
  rtl::TDateTime Clock = 0;
  int Hint = 0;
  std::vector<int> Hints;
  int StatusReports = 0;
  bool Stop = false;
  int StopAfterWaits = 1 << 30;
  std::vector<int> Waits;
};

}  // namespace corvane::testing
