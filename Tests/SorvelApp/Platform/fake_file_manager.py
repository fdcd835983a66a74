#!/usr/bin/python3
"""A stand-in file manager on the session bus: org.freedesktop.FileManager1.ShowItems.

Each call is recorded as one file in the folder given as the first argument, holding the
URIs, one per line. The object is exported before the name is claimed, so a caller that sees
the name can call at once.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, folder):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.folder = folder
        self.count = 0

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.count += 1
        record = os.path.join(self.folder, "%06d" % self.count)
        with open(record + ".tmp", "w", encoding="utf-8") as out:
            out.write("".join(str(uri) + "\n" for uri in uris))
        os.rename(record + ".tmp", record + ".call")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = FileManager(bus, sys.argv[1])
    name = dbus.service.BusName(INTERFACE, bus)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    main()
