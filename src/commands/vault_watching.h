#pragma once
// Gives each vault's file watcher what it needs of the application: the write lock, the
// maintenance flag, the vault check, the vault's index and the events to every window.

#include "app/vault_guard.h"
#include "base/event_sink.h"

namespace orvelle::commands {

// Starts watchers that work on `state` and emit through `events`; both must outlive every
// watcher (they live as long as the application).
app::WatcherStarter watcher_starter(app::AppState& state, base::EventSink& events);

}  // namespace orvelle::commands
