/*
 * Gives settings tests a live record, a recording sink and helpers that look at memory and the
 * saved file separately. Commands under test change settings_ and write below root_, where the
 * base class points XDG_CONFIG_HOME; events pile up in sink_ for the length of a test. A test can
 * then compare what memory holds, what the file holds and what was announced.
 */
#pragma once
// A settings record with a private settings folder and a sink that records every event.

#include <gtest/gtest.h>

#include <functional>

#include "config/config_file.h"
#include "config/settings_ops.h"
#include "config/temp_config_home.h"

namespace orvelle::config::testing {

using records::AppConfig;

struct Emitted {
  std::string event;
  std::string payload;
  bool operator==(const Emitted&) const = default;
};

class RecordingSink : public base::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    events.push_back({std::string(event), std::move(payload_json)});
  }
  std::vector<Emitted> events;
};

class RecordingTray : public TrayLanguageHook {
 public:
  void language_changed(const std::string& language) override { languages.push_back(language); }
  std::vector<std::string> languages;
};

class SettingsOpsTest : public TempConfigHome {
 protected:
  ConfigLocation location() const { return ConfigLocation::user(); }
  // The autostart entry under the private XDG_CONFIG_HOME.
  static AutostartLocation autostart() {
    return AutostartLocation::user("com.orvelle.test", "Orvelle", "orvelle");
  }
  fs::path autostart_file() const { return root_ / "autostart" / "com.orvelle.test.desktop"; }
  AppConfig memory() { return get_app_config(settings_).value(); }
  // Parses the file afresh on each call. Text that does not parse records a failure and yields a
  // default record, so the test runs on.
  AppConfig on_disk() {
    Result<AppConfig> parsed = records::parse_app_config(read_bytes(settings_file()));
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? parsed.value() : AppConfig{};
  }
  bool file_written() const { return fs::is_regular_file(settings_file()); }
  // Every later save fails: the rename cannot replace a folder that holds something.
  void break_saves() { fs::create_directories(settings_file() / "blocker"); }
  // The exception leaves the lock poisoned, so later commands fail until clear_poison().
  void poison() {
    EXPECT_THROW((void)settings_.with([](AppConfig&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
  }
  // Changes memory only; nothing is saved.
  void set(const std::function<void(AppConfig&)>& change) {
    ASSERT_TRUE(settings_.with(change).ok());
  }

  Settings settings_;
  RecordingSink sink_;
};

}  // namespace orvelle::config::testing
