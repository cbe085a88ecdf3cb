// Every code a failure of the computer host can carry, as written on the
// wire. Which text goes with which code is decided in text_key_list.h.
#pragma once

#define NORVALE_COMPUTER_ERROR_CODES(X) \
  X(INVALID_OPTIONS)                    \
  X(INVALID_STATE)                      \
  X(DISABLED)                           \
  X(METADATA_ONLY)                      \
  X(CANCELLED)                          \
  X(ORIGIN_UNAVAILABLE)                 \
  X(ORIGIN_REQUIRED)                    \
  X(ORIGIN_REJECTED)                    \
  X(DESKTOP_BUSY)                       \
  X(HOST_LOCK)                          \
  X(HOST_BUSY)                          \
  X(NATIVE_ERROR)                       \
  X(INVALID_ARGUMENTS)                  \
  X(INVALID_COORDINATES)                \
  X(ACCESSIBILITY_REQUIRED)             \
  X(SCREEN_RECORDING_REQUIRED)          \
  X(APP_NOT_INSTALLED)                  \
  X(APP_NOT_RUNNING)                    \
  X(APP_AMBIGUOUS)                      \
  X(WINDOW_NOT_FOUND)                   \
  X(WINDOW_NOT_ACCESSIBLE)              \
  X(WINDOW_CHANGED)                     \
  X(ACTIVATION_FAILED)                  \
  X(CONTENT_CHANGED)                    \
  X(CAPTURE_UNAVAILABLE)                \
  X(CAPTURE_FAILED)                     \
  X(CAPTURE_GEOMETRY)                   \
  X(STALE_SNAPSHOT)                     \
  X(INVALID_ELEMENT)                    \
  X(TARGET_OBSCURED)                    \
  X(FIELD_NOT_SETTABLE)                 \
  X(FIELD_NOT_FOCUSED)                  \
  X(FOCUS_CHANGED)                      \
  X(PROTECTED_INPUT)                    \
  X(EVENT_FAILED)                       \
  X(INPUT_INTERRUPTED)                  \
  X(INVALID_TEXT_RANGE)                 \
  X(FIELD_WRITE_UNCONFIRMED)            \
  X(MENU_UNAVAILABLE)                   \
  X(MENU_CHANGED)                       \
  X(MENU_CONTEXT)                       \
  X(MENU_ACTION_UNAVAILABLE)            \
  X(MENU_ACTION_UNCONFIRMED)            \
  X(PATH_UNVERIFIABLE)                  \
  X(PATH_NOT_AUTHORIZED)                \
  X(FILE_SCOPE)
