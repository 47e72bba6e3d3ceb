#pragma once

// Where open at login keeps its choice in the settings file: the file's
// reader knows these keys, so that it warns of none of them.
namespace sendora::openatlogin {

// Both true or false.
inline constexpr auto kOpenAtLoginKey = "openAtLogin";
inline constexpr auto kRegistrationAttemptedKey = "loginItemRegistrationAttempted";

}  // namespace sendora::openatlogin
