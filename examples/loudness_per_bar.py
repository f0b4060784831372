#!/usr/bin/python3
"""Peak and RMS level of every bar of a song, through the library with ctypes and NumPy.

    loudness_per_bar.py SONG.img [--library PATH]

Prints one line per bar: "bar  peak dBFS  RMS dBFS". The library is liblantern.so.1 from the
system's library path unless --library (or LANTERN_LIBRARY) names the file.
"""
import argparse
import ctypes
import math
import os
import sys

import numpy as np


class Position(ctypes.Structure):
    _fields_ = [("frame", ctypes.c_int64), ("tick", ctypes.c_int32), ("bar", ctypes.c_int32),
                ("beat", ctypes.c_int32), ("seconds", ctypes.c_double), ("bpm", ctypes.c_int32),
                ("tpb", ctypes.c_int32)]


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 256)]


def load_library(path):
    lib = ctypes.CDLL(path)
    lib.lantern_open.restype = ctypes.c_void_p
    lib.lantern_open.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Error)]
    lib.lantern_close.argtypes = [ctypes.c_void_p]
    lib.lantern_tick_count.restype = ctypes.c_int32
    lib.lantern_tick_count.argtypes = [ctypes.c_void_p]
    lib.lantern_tick_frame.restype = ctypes.c_int64
    lib.lantern_tick_frame.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lib.lantern_render.restype = ctypes.c_int32
    lib.lantern_render.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int32]
    lib.lantern_get_position.argtypes = [ctypes.c_void_p, ctypes.POINTER(Position)]
    lib.lantern_last_error.restype = ctypes.c_char_p
    lib.lantern_last_error.argtypes = [ctypes.c_void_p]
    return lib


def decibels(level):
    return 20.0 * math.log10(level) if level > 0 else -math.inf


def main():
    parser = argparse.ArgumentParser(description="Peak and RMS level of every bar of a song image.")
    parser.add_argument("image")
    parser.add_argument("--library", default=os.environ.get("LANTERN_LIBRARY", "liblantern.so.1"))
    args = parser.parse_args()
    lib = load_library(args.library)
    with open(args.image, "rb") as f:
        image = f.read()
    error = Error()
    song = lib.lantern_open(image, len(image), ctypes.byref(error))
    if not song:
        sys.exit(f"{args.image}: {error.message.decode()}")
    try:
        # Each tick rendered whole, its samples added to the bar that the position names.
        bars = {}
        position = Position()
        buffer = np.empty(2 * 88200, dtype=np.int16)
        pointer = buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_int16))
        for tick in range(lib.lantern_tick_count(song)):
            lib.lantern_get_position(song, ctypes.byref(position))
            frames = lib.lantern_tick_frame(song, tick + 1) - lib.lantern_tick_frame(song, tick)
            written = lib.lantern_render(song, pointer, frames)
            if written < 0:
                sys.exit(f"{args.image}: {lib.lantern_last_error(song).decode()}")
            samples = buffer[:2 * written].astype(np.float64) / 32768.0
            peak, energy, count = bars.get(position.bar, (0.0, 0.0, 0))
            bars[position.bar] = (max(peak, float(np.max(np.abs(samples), initial=0.0))),
                                  energy + float(np.sum(samples * samples)), count + samples.size)
        print("bar  peak dBFS  RMS dBFS")
        for bar, (peak, energy, count) in sorted(bars.items()):
            rms = math.sqrt(energy / count) if count else 0.0
            print(f"{bar:3d}  {decibels(peak):9.2f}  {decibels(rms):8.2f}")
    finally:
        lib.lantern_close(song)


if __name__ == "__main__":
    main()
