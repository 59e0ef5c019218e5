#!/bin/sh
# Starts gnome-keyring's Secret Service on the current D-Bus session with an unlocked login
# keyring, and waits until it answers on the bus. Without the wait, a test that asks too early
# makes D-Bus start a second daemon of its own, whose keyring is locked.
echo -n pavo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
i=0
while [ $i -lt 100 ]; do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    exit 0
  fi
  sleep 0.05
  i=$((i + 1))
done
echo "start-keyring: the Secret Service did not come up" >&2
exit 1
