/*
 * Unit tests of the schedule logic on plain values, with no service or clock running. Horarios
 * builds a THorarios, ReadSchedule turns it into a TScheduleState, and ScheduleTick then decides
 * from that state, a given time and a launcher flag whether to launch, report a day change or
 * switch the schedule off. ScheduleReset, ArmResetOnIdle and CheckResetOnIdle prepare the state
 * for a restart, and LauncherArguments and LauncherCommandLine build the launcher's call.
 */
#include "corvane/service/ServiceSchedule.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using rtl::EncodeDateTime;
using rtl::EncodeTime;

// Marks the times as present; a false flag leaves that time unread, so Horarios(false, 0, true,
// 20) holds only a closing at 20:00. Only whole hours can be given.
THorarios Horarios(bool apertura, int ah, bool cierre, int ch) {
  THorarios h;
  h.Existe = true;
  if (apertura) {
    h.AperturaLeida = true;
    h.Apertura = EncodeTime(ah, 0, 0, 0);
  }
  if (cierre) {
    h.CierreLeido = true;
    h.Cierre = EncodeTime(ch, 0, 0, 0);
  }
  return h;
}

// The log line expected whenever ReadSchedule rejects the times.
const std::string kBadSchedule = "El horario tiene parametros incorrectos o inexistentes";

TEST(ReadSchedule, ValidTimesSwitchTheScheduleOn) {
  TScheduleState s;
  // Set beforehand so that the check below shows a valid schedule clears it.
  s.ResetOnIdle = true;
  EXPECT_EQ(ReadSchedule(Horarios(true, 8, true, 20), s), "Horario  Apertura: 08:00:00, Cierre: 20:00:00");
  EXPECT_TRUE(s.On);
  EXPECT_FALSE(s.ResetOnIdle);
  EXPECT_EQ(s.Interval, kTickIntervalSchedule);
  EXPECT_EQ(s.Apertura, EncodeTime(8, 0, 0, 0));
  EXPECT_EQ(s.Cierre, EncodeTime(20, 0, 0, 0));
}

// Equal or reversed times are rejected like missing ones. A lone time is completed with 00:00:00
// for the opening or 23:59:00 for the closing, as the expected lines show. The interval follows
// On: the schedule interval when on, the plain one otherwise.
TEST(ReadSchedule, Cases) {
  const struct {
    const char* name;
    THorarios h;
    bool on;
    std::string log;
  } rows[] = {
      {"reversed", Horarios(true, 20, true, 8), false, kBadSchedule},
      {"equal", Horarios(true, 8, true, 8), false, kBadSchedule},
      {"both unparsable", Horarios(false, 0, false, 0), false, kBadSchedule},
      {"no horarios", THorarios{}, false, kBadSchedule},
      {"only cierre", Horarios(false, 0, true, 20), true, "Horario  Apertura: 00:00:00, Cierre: 20:00:00"},
      {"only apertura", Horarios(true, 8, false, 0), true, "Horario  Apertura: 08:00:00, Cierre: 23:59:00"},
  };
  for (const auto& r : rows) {
    TScheduleState s;
    EXPECT_EQ(ReadSchedule(r.h, s), r.log) << r.name;
    EXPECT_EQ(s.On, r.on) << r.name;
    EXPECT_EQ(s.Interval, r.on ? kTickIntervalSchedule : kTickInterval) << r.name;
  }
}

// With hours 8 to 20 on 5/3, 21:00 restarts at tomorrow's opening and 7:00 at today's. The bounds
// 8:00 and 20:00 themselves count as open, and the state stays on after every tick.
TEST(ScheduleTick, OpeningAndClosing) {
  TScheduleState s;
  ReadSchedule(Horarios(true, 8, true, 20), s);
  const struct {
    int h, n;
    TTickAction action;
    double restart;
  } rows[] = {
      {21, 0, TTickAction::Launch, EncodeDateTime(2024, 3, 6, 8, 0, 0, 0)},  // tomorrow's opening
      {7, 0, TTickAction::Launch, EncodeDateTime(2024, 3, 5, 8, 0, 0, 0)},   // today's opening
      {12, 0, TTickAction::None, 0},
      {8, 0, TTickAction::None, 0},
      {20, 0, TTickAction::None, 0},
  };
  for (const auto& r : rows) {
    TTickDecision d = ScheduleTick(s, EncodeDateTime(2024, 3, 5, r.h, r.n, 0, 0), true);
    EXPECT_EQ(d.Action, r.action) << r.h;
    EXPECT_EQ(d.RestartAt, r.restart) << r.h;
    EXPECT_TRUE(s.On);
  }
  // A millisecond past the closing or before the opening counts.
  EXPECT_EQ(ScheduleTick(s, EncodeDateTime(2024, 3, 5, 20, 0, 0, 1), true).Action, TTickAction::Launch);
  EXPECT_EQ(ScheduleTick(s, EncodeDateTime(2024, 3, 5, 7, 59, 59, 999), true).Action, TTickAction::Launch);
}

// A reversed schedule leaves the state off, so ticks only follow the day. The first tick on 6/3
// reports DayChange and moves LastDay to that midnight, and a later tick on the same day reports
// nothing.
TEST(ScheduleTick, ReversedScheduleRunsTheDayChange) {
  TScheduleState s;
  ReadSchedule(Horarios(true, 20, true, 8), s);
  s.LastDay = EncodeDateTime(2024, 3, 5, 0, 0, 0, 0);
  EXPECT_EQ(ScheduleTick(s, EncodeDateTime(2024, 3, 5, 21, 0, 0, 0), true).Action, TTickAction::None);
  EXPECT_EQ(ScheduleTick(s, EncodeDateTime(2024, 3, 6, 0, 0, 5, 0), true).Action, TTickAction::DayChange);
  EXPECT_EQ(s.LastDay, EncodeDateTime(2024, 3, 6, 0, 0, 0, 0));
  EXPECT_EQ(ScheduleTick(s, EncodeDateTime(2024, 3, 6, 0, 0, 11, 0), true).Action, TTickAction::None);
}

// A closing-time tick with the flag false yields the two log lines, switches the schedule off and
// sets the no-launcher interval.
TEST(ScheduleTick, MissingLauncherSwitchesTheScheduleOff) {
  TScheduleState s;
  ReadSchedule(Horarios(true, 8, true, 20), s);
  TTickDecision d = ScheduleTick(s, EncodeDateTime(2024, 3, 5, 21, 0, 0, 0), false);
  EXPECT_EQ(d.Action, TTickAction::LauncherMissing);
  EXPECT_EQ(
      d.Log,
      (std::vector<std::string>{
          "No existe el archivo launch2.exe, el sistema no puede bajarse el horario queda deshabilitado ",
          "Copie el launch2.exe en el path donde se encuentra el ejecutable del servicio y cargue la "
          "configuracin nuevamente "}));
  EXPECT_FALSE(s.On);
  EXPECT_EQ(s.Interval, kTickIntervalNoLauncher);
}

// Now is 12:00, so the restart is set for 12:02 and the reset interval applies. A tick at 12:00:02
// falls before that moment and launches with RestartAt 12:02.
TEST(ScheduleReset, RestartsTwoMinutesAhead) {
  TScheduleState s;
  const rtl::TDateTime now = EncodeDateTime(2024, 3, 5, 12, 0, 0, 0);
  EXPECT_EQ(ScheduleReset(s, now), "La aplicaci\xF3n recomenzar\xE1 a las 05/03/2024 12:02:00");
  EXPECT_TRUE(s.On);
  EXPECT_EQ(s.Interval, kTickIntervalReset);
  // The next tick is before the new opening: the launcher gets that moment.
  TTickDecision d = ScheduleTick(s, EncodeDateTime(2024, 3, 5, 12, 0, 2, 0), true);
  EXPECT_EQ(d.Action, TTickAction::Launch);
  EXPECT_EQ(d.RestartAt, EncodeDateTime(2024, 3, 5, 12, 2, 0, 0));
}

// Nothing happens until the reset is armed. After that it fires only at zero clients, switching
// the state on with Apertura two minutes ahead.
TEST(ResetOnIdle, WaitsForTheLastClient) {
  TScheduleState s;
  const rtl::TDateTime now = EncodeDateTime(2024, 3, 5, 12, 0, 0, 0);
  EXPECT_FALSE(CheckResetOnIdle(s, 0, now));  // not armed
  EXPECT_FALSE(s.On);
  EXPECT_EQ(ArmResetOnIdle(s), "Al llegar a cero conexiones la aplicaci\xF3n sale ");
  EXPECT_FALSE(CheckResetOnIdle(s, 1, now));  // the first of two left
  EXPECT_FALSE(s.On);
  EXPECT_TRUE(CheckResetOnIdle(s, 0, now));
  EXPECT_TRUE(s.On);
  EXPECT_EQ(s.Apertura, EncodeDateTime(2024, 3, 5, 12, 2, 0, 0));
}

// The command line joins the arguments with spaces and quotes only the date, which holds a space.
TEST(Launcher, ArgumentsAndCommandLine) {
  const rtl::TDateTime at = EncodeDateTime(2024, 3, 6, 8, 0, 0, 0);
  EXPECT_EQ(LauncherArguments("/opt/corvane/launch2.exe", "srvComun0", 4321, at),
            (std::vector<std::string>{"/opt/corvane/launch2.exe", "/Service=srvComun0", "/processid=4321",
                                      "/at=06/03/2024 08:00:00", "/KILLTIMEOUT=600", "/SILENT"}));
  EXPECT_EQ(LauncherCommandLine("/opt/corvane/launch2.exe", "srvComun0", 4321, at),
            "/opt/corvane/launch2.exe /Service=srvComun0 /processid=4321 /at=\"06/03/2024 08:00:00\" "
            "/KILLTIMEOUT=600 /SILENT");
}

}  // namespace
}  // namespace corvane
