#pragma once
// The fixed description of the application: identity, the main window, the security policy and
// the shell command permissions. Constants only; nothing here is read at run time.

#include <span>
#include <string_view>

#include "platform/app_description.h"

namespace orvelle::app {

inline constexpr std::string_view kProductName = "Orvelle";
inline constexpr std::string_view kVersion = "1.3.8";
inline constexpr std::string_view kIdentifier = "com.orvelle.app";
inline constexpr std::string_view kPackageName = "orvelle";
inline constexpr std::string_view kDescription = "Local markdown note-taking app";

// The origin the embedded interface is served from.
inline constexpr std::string_view kAppScheme = "orvelle";
inline constexpr std::string_view kAppOrigin = "orvelle://app";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: http://asset.localhost imgproxy: "
    "http://imgproxy.localhost https: blob: data:; font-src 'self' data:; style-src 'self' "
    "'unsafe-inline'; frame-src 'self' asset: http://asset.localhost";

inline constexpr std::string_view kPlatformScript =
    "window.__ORVELLE_PLATFORM__={mobile:false,android:false,ios:false};";

struct WindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool decorations;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = "Orvelle",
    .width = 1200,
    .height = 800,
    .min_width = 800,
    .min_height = 500,
    .decorations = false,
};

// Which shell commands ("plugin:<plugin>|<command>") each window may call.
enum class Grant { AllWindows, MainOnly };
struct ShellPermission {
  std::string_view key;
  Grant grant;
};
std::span<const ShellPermission> shell_permissions();

// True when the window labelled `label` may call the shell command `key`.
bool shell_command_allowed(std::string_view key, std::string_view label);

// The application as the shell sees it: identity, origin, page policy and the permission check.
platform::AppDescription shell_description();

// Case-sensitive whole-label glob where only `*` is special.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace orvelle::app
