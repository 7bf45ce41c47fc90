/*
 * Decides the daily schedule of the service without touching timers, files or processes: each
 * function reads or changes a TScheduleState and answers a decision or a text that TsrvComun acts
 * on. ReadSchedule loads the opening and closing times, ScheduleTick is called on every schedule
 * tick and picks a day change, a launch or a switch-off, and ScheduleReset and CheckResetOnIdle
 * move the opening two minutes ahead so the next tick launches. Times of day are compared in whole
 * milliseconds since midnight.
 */
#include "corvane/service/ServiceSchedule.h"

#include <cmath>

#include "platform/rtl/Format.h"

namespace corvane {

namespace {

// Milliseconds since midnight.
int64_t TimeOfDayMs(rtl::TDateTime t) {
  // The day fraction from TimeOf times MSecsPerDay, rounded to the nearest millisecond: 0.5 gives
  // 43200000, so times less than half a millisecond apart compare equal.
  return std::llround(static_cast<double>(rtl::TimeOf(t)) * static_cast<double>(rtl::MSecsPerDay));
}

}  // namespace

std::string ReadSchedule(const THorarios& Horarios, TScheduleState& State) {
  State.Apertura = 0;
  // The defaults are restored on every read, but On is not cleared first, so a schedule switched
  // on earlier (for example by RESET) stays on when no horarios section exists.
  State.Cierre = 23.0 / 24 + 59.0 / 1440;
  if (Horarios.Existe) {
    if (Horarios.AperturaLeida) {
      State.Apertura = Horarios.Apertura;
      State.On = true;
    }
    // ResetOnIdle is cleared only when the horarios section exists.
    State.ResetOnIdle = false;
    if (Horarios.CierreLeido) {
      State.Cierre = Horarios.Cierre;
      State.On = true;
    }
    // An opening at or after the closing switches the schedule off: opening 22:00 with closing
    // 06:00 gives no schedule rather than a night window.
    if (TimeOfDayMs(State.Apertura) >= TimeOfDayMs(State.Cierre)) State.On = false;
  }
  if (State.On) {
    // Interval changes only when the schedule is on; otherwise the earlier interval stays.
    State.Interval = kTickIntervalSchedule;
    return "Horario  Apertura: " + rtl::TimeToStr(State.Apertura) +
           ", Cierre: " + rtl::TimeToStr(State.Cierre);
  }
  return "El horario tiene parametros incorrectos o inexistentes";
}

TTickDecision ScheduleTick(TScheduleState& State, rtl::TDateTime Now, bool LauncherExists) {
  TTickDecision d;
  const rtl::TDateTime today = rtl::DateOf(Now);
  if (!State.On) {
    // LastDay starts at 0, a date no real tick shares, so the first tick with the schedule off
    // always answers DayChange.
    if (today != rtl::DateOf(State.LastDay)) d.Action = TTickAction::DayChange;
    State.LastDay = today;
    return d;
  }
  if (!LauncherExists) {
    d.Action = TTickAction::LauncherMissing;
    d.Log = {"No existe el archivo launch2.exe, el sistema no puede bajarse el horario queda deshabilitado ",
             "Copie el launch2.exe en el path donde se encuentra el ejecutable del servicio y cargue la "
             "configuracin nuevamente "};
    // Switched off until the next ReadSchedule or RESET, with a ten-minute tick.
    State.On = false;
    State.Interval = kTickIntervalNoLauncher;
    return d;
  }
  const int64_t now = TimeOfDayMs(Now);
  // Both tests are strict: at exactly the closing or opening millisecond no launch happens.
  const bool afterClose = now > TimeOfDayMs(State.Cierre);
  const bool beforeOpen = now < TimeOfDayMs(State.Apertura);
  if (afterClose || beforeOpen) {
    d.Action = TTickAction::Launch;
    // Opening 07:00 and closing 23:59: at 23:59:30 RestartAt is tomorrow at 07:00, and at 05:00 it
    // is today at 07:00.
    d.RestartAt = rtl::TDateTime(static_cast<double>(afterClose ? rtl::IncDay(today) : today) +
                                 static_cast<double>(rtl::TimeOf(State.Apertura)));
  }
  return d;
}

std::string ScheduleReset(TScheduleState& State, rtl::TDateTime Now) {
  State.On = true;
  // Apertura holds the full date and time, but ScheduleTick reads only its time of day: RESET at
  // 10:00 makes it 10:02, and the next tick at 10:00:02 falls before the opening and launches for
  // today at 10:02.
  State.Apertura = rtl::IncMinute(Now, 2);
  State.Interval = kTickIntervalReset;
  return "La aplicaci\xF3n recomenzar\xE1 a las " + rtl::DateTimeToStr(State.Apertura);
}

std::string ArmResetOnIdle(TScheduleState& State) {
  State.ResetOnIdle = true;
  return "Al llegar a cero conexiones la aplicaci\xF3n sale ";
}

bool CheckResetOnIdle(TScheduleState& State, int ClientCount, rtl::TDateTime Now) {
  // ResetOnIdle is not cleared here, so it stays armed after it fires.
  if (!State.ResetOnIdle || ClientCount > 0) return false;
  ScheduleReset(State, Now);
  return true;
}

std::vector<std::string> LauncherArguments(const std::string& LauncherPath, const std::string& ServiceKey,
                                           int ProcessId, rtl::TDateTime RestartAt) {
  // Each argument is its own item, so the date and time in /at= need no quotes;
  // LauncherCommandLine quotes them only for the log.
  return {LauncherPath,
          "/Service=" + ServiceKey,
          "/processid=" + std::to_string(ProcessId),
          "/at=" + rtl::DateToStr(RestartAt) + " " + rtl::TimeToStr(RestartAt),
          "/KILLTIMEOUT=" + std::to_string(kLauncherKillTimeout),
          "/SILENT"};
}

std::string LauncherCommandLine(const std::string& LauncherPath, const std::string& ServiceKey, int ProcessId,
                                rtl::TDateTime RestartAt) {
  return rtl::Format("%s /Service=%s /processid=%d /at=\"%s %s\" /KILLTIMEOUT=%d /SILENT", LauncherPath,
                     ServiceKey, ProcessId, rtl::DateToStr(RestartAt), rtl::TimeToStr(RestartAt),
                     kLauncherKillTimeout);
}

}  // namespace corvane
