#!/bin/sh
# Runs the Secret Service tests ($1) against a fresh gnome-keyring on the private session bus
# that dbus-run-session provides, and stops the keyring afterwards so none is left behind.
echo -n test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  tries=$((tries + 1))
  [ "$tries" -gt 200 ] && break
  sleep 0.05
done
"$1" --gtest_filter='SecretService*'
status=$?
kill "$keyring" 2>/dev/null
wait "$keyring" 2>/dev/null
exit $status
