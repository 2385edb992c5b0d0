#!/usr/bin/env python3
# Saves the whole X screen as a PNG:  screen.py FILE
# For a window whose driver session is gone, when the driver can no longer
# take the screenshot itself.
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
if root is None:
    sys.exit("no display")
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
if shot is None:
    sys.exit("the screen could not be read")
shot.savev(sys.argv[1], "png", [], [])
