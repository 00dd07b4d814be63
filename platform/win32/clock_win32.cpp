#include "platform/clock.h"
#include "platform/win32/windows_include.h"

// timeGetTime lives in the multimedia API, which WIN32_LEAN_AND_MEAN leaves out.
#include <mmsystem.h>

namespace qvplatform {

uint32_t TickCount() { return ::GetTickCount(); }

uint32_t MultimediaTime() { return ::timeGetTime(); }

LocalTime ReadLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  LocalTime result{};
  result.year = now.wYear;
  result.month = now.wMonth;
  result.day = now.wDay;
  result.hour = now.wHour;
  result.minute = now.wMinute;
  result.second = now.wSecond;
  result.millisecond = now.wMilliseconds;
  return result;
}

}  // namespace qvplatform
