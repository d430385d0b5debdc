"""Runs applets in the player with QZ_DUMP_AUDIO and reads back what the sound output handed the device.

write_applet(folder, files, listing, name) builds an applet from the listing with the files linked into it and
returns its path. play_and_read(player, applet, dump, rate) runs the player headless with the dump going to `dump`
and returns the frames as (left, right) float pairs, or None when the player failed (its output printed). The dump
must be stereo 32-bit float at `rate`, with the data size in its header right.
"""
import os
import struct
import subprocess

import qzapplet


def write_applet(folder, files, listing, name="applet.qza"):
    a = qzapplet.Applet()
    a.linked_files([(n, data, False) for n, data in files.items()])
    a.set_listing(listing)
    applet = os.path.join(folder, name)
    with open(applet, "wb") as f:
        f.write(a.build())
    return applet


def dump_env(dump):
    return dict(os.environ, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy", QZ_DUMP_AUDIO=dump)


def play_and_read(player, applet, dump, rate):
    run = subprocess.run([player, "-QUIET", applet], env=dump_env(dump), capture_output=True, timeout=120)
    if run.returncode != 0:
        print("player failed:", run.returncode, run.stdout.decode(), run.stderr.decode())
        return None
    with open(dump, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "no RIFF WAVE"
    tag, channels, got_rate = struct.unpack("<HHI", data[20:28])
    assert (tag, channels, got_rate) == (3, 2, rate), (tag, channels, got_rate)
    size = struct.unpack("<I", data[54:58])[0]
    assert size == len(data) - 58, "data size %d of %d" % (size, len(data) - 58)
    return [struct.unpack_from("<ff", data, 58 + 8 * i) for i in range(size // 8)]
