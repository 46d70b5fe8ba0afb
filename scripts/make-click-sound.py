#!/usr/bin/env python3
"""Makes images/click.wav, the short click that the screenshot tour plays at each capture (committed; run again
after changing this script). A 2 kHz tone of 30 ms that dies away quickly, 8-bit mono at 22050 Hz."""
import math
import os
import wave

RATE = 22050
LENGTH = int(RATE * 0.030)

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "images", "click.wav")
samples = bytearray()
for i in range(LENGTH):
    t = i / RATE
    level = math.sin(2 * math.pi * 2000 * t) * math.exp(-t * 180)
    samples.append(128 + int(round(100 * level)))
with wave.open(out, "wb") as sound:
    sound.setnchannels(1)
    sound.setsampwidth(1)
    sound.setframerate(RATE)
    sound.writeframes(bytes(samples))
