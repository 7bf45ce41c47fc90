// Where the running module lives, and the application clock: a date and
// time that can be set apart from the computer's while still advancing in
// real time (a whole program can run as at a given moment).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/DateTime.h"

namespace common {

// The full file name of the module that holds this code (for a shared
// library the library's own file, not the host program); empty when it
// cannot be read.
std::string ExeName();
// The folder of ExeName, ending in "/".
std::string ApplicationPath();

// True in this system: GetAppDate and GetAppTime give the computer's date
// and time; only GetAppDateTime follows the offset clock.
constexpr bool AppDateTimeIsLocalTime = true;

// Sets the application clock to DateTime (kept to the whole second); it goes
// on advancing with a 64-bit monotonic millisecond count, so it neither wraps
// nor follows steps of the computer's clock. Until the first call the clock
// is the computer's. Safe from any thread.
void SetAppDateTime(rtl::TDateTime DateTime);
rtl::TDateTime GetAppDateTime();
rtl::TDateTime GetAppDate();
rtl::TDateTime GetAppTime();
inline rtl::TDateTime AppDate() { return GetAppDate(); }
inline rtl::TDateTime AppTime() { return GetAppTime(); }

// Replaces the millisecond count behind the clock (tests); nullptr restores
// the monotonic clock. The computer's time comes from rtl::Now (see
// rtl::SetNowFunction).
using TTickFunction = uint64_t (*)();
void SetAppTickFunction(TTickFunction fn);

}  // namespace common
