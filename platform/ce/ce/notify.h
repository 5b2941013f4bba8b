// User notifications: applications registered to run when a system event occurs.
//
// The registrations belong to the device: every process of it sees them and they outlive the
// process that made them. They are kept in the device folder's `notifications` file. When an
// event occurs (the system time set, the time zone set, the devices powered up on a resume), each
// application registered for it is started with its argument text as its command line; the call
// that caused the event does not wait for the started processes.
#pragma once

#include "ce/types.h"

inline constexpr DWORD CNT_EVENT = 1; // trigger type: a system event

inline constexpr DWORD NOTIFICATION_EVENT_NONE = 0;
inline constexpr DWORD NOTIFICATION_EVENT_TIME_CHANGE = 1;
inline constexpr DWORD NOTIFICATION_EVENT_WAKEUP = 11;
inline constexpr DWORD NOTIFICATION_EVENT_TZ_CHANGE = 12;

// dwSize is sizeof(CE_NOTIFICATION_TRIGGER) of this build (the pointers make it larger than on
// the 32-bit handheld). Only system-event triggers (CNT_EVENT) are taken; the two times are not
// used by them.
struct CE_NOTIFICATION_TRIGGER {
    DWORD dwSize;
    DWORD dwType;
    DWORD dwEvent;
    WCHAR *lpszApplication;
    WCHAR *lpszArguments;
    SYSTEMTIME stStartTime;
    SYSTEMTIME stEndTime;
};
using PCE_NOTIFICATION_TRIGGER = CE_NOTIFICATION_TRIGGER *;

// What the user is shown when a notification fires (dialogs, sounds): not offered, must be null.
struct CE_USER_NOTIFICATION;
using PCE_USER_NOTIFICATION = CE_USER_NOTIFICATION *;

// Registers a new notification (notification must be 0) for one of the events above. Returns a
// non-null handle that names it, or null with the last error set: ERROR_INVALID_PARAMETER for a
// missing trigger, a wrong dwSize or a missing application, ERROR_NOT_SUPPORTED for another
// trigger type or event, a user notification or a change of an existing notification.
HANDLE CeSetUserNotificationEx(HANDLE notification, CE_NOTIFICATION_TRIGGER *trigger,
                               CE_USER_NOTIFICATION *user_notification);

// With NOTIFICATION_EVENT_NONE removes every registration of the application (its path compared
// ignoring case); other events are not offered here (ERROR_NOT_SUPPORTED).
BOOL CeRunAppAtEvent(const WCHAR *application, LONG event);
