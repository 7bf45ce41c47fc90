// The daily schedule of the data service and its restart through the
// launcher: reading the opening and closing times, the decision of each
// schedule tick, RESET and RESETONIDLE, and the launcher's arguments. Pure
// functions of the state and the time given; the service runs the actions.
#pragma once

#include <string>
#include <vector>

#include "corvane/service/ServiceConfig.h"
#include "platform/rtl/DateTime.h"

namespace corvane {

// Intervals of the schedule tick, in milliseconds.
inline constexpr int kTickInterval = 15000;
inline constexpr int kTickIntervalSchedule = 6000;
inline constexpr int kTickIntervalReset = 2000;
inline constexpr int kTickIntervalNoLauncher = 600000;
// The launcher's /KILLTIMEOUT.
inline constexpr int kLauncherKillTimeout = 600;

struct TScheduleState {
  bool On = false;
  rtl::TDateTime Apertura = 0;                      // only the time of day counts
  rtl::TDateTime Cierre = 23.0 / 24 + 59.0 / 1440;  // 23:59
  bool ResetOnIdle = false;
  rtl::TDateTime LastDay = 0;  // the day of the last day-change run
  int Interval = kTickInterval;
};

// Takes the times read from aplicacion/horarios into the state and answers
// the log line (kind 4, channels 25): the schedule is on when a time was read
// and the opening comes before the closing.
std::string ReadSchedule(const THorarios& Horarios, TScheduleState& State);

enum class TTickAction {
  None,            // nothing to do
  DayChange,       // the calendar day changed: run the day-change work
  Launch,          // start the launcher for RestartAt and stop
  LauncherMissing  // log Log, the schedule is now off
};

struct TTickDecision {
  TTickAction Action = TTickAction::None;
  rtl::TDateTime RestartAt = 0;  // Launch: the restart's date and time
  std::vector<std::string> Log;  // LauncherMissing: lines (kind 4, channels 29)
};

// One schedule tick at Now. Schedule off: DayChange when Now is on another
// day than LastDay (LastDay becomes Now's day). Schedule on: Launch when the
// time of day is after the closing (tomorrow's opening) or before the opening
// (today's opening), 1 ms tolerance; without the launcher file the schedule
// is switched off instead.
TTickDecision ScheduleTick(TScheduleState& State, rtl::TDateTime Now, bool LauncherExists);

// RESET: the schedule is switched on with the opening two minutes after Now;
// answers the client's text.
std::string ScheduleReset(TScheduleState& State, rtl::TDateTime Now);
// RESETONIDLE: answers the client's text.
std::string ArmResetOnIdle(TScheduleState& State);
// On a client disconnection: true when a RESET is due (reset on idle armed,
// no client left); the RESET is then applied to the state.
bool CheckResetOnIdle(TScheduleState& State, int ClientCount, rtl::TDateTime Now);

// The launcher's arguments, program first: /Service=, /processid=, /at= with
// the short date and long time of RestartAt, /KILLTIMEOUT=600, /SILENT.
std::vector<std::string> LauncherArguments(const std::string& LauncherPath, const std::string& ServiceKey,
                                           int ProcessId, rtl::TDateTime RestartAt);
// The same as one command line, for the log ("Comando enviado " + line).
std::string LauncherCommandLine(const std::string& LauncherPath, const std::string& ServiceKey, int ProcessId,
                                rtl::TDateTime RestartAt);

}  // namespace corvane
